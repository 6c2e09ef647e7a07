// Drawing the run's picture allocates nothing: it writes into the caller's storage only.
#include <gtest/gtest.h>

#include <vector>

#include "allocation/counting_allocator.h"
#include "plot/plot_cases.h"
#include "outputs/plot/plot.h"

namespace {

// Reads the process-wide allocation count just before and after each case is rendered into one
// shared buffer, and expects no difference.
TEST(PlotAllocation, RenderingAllocatesNothing) {
    std::vector<plot_cases::PlotCase> runs = plot_cases::allCases();
    std::vector<char> buffer(1024 * 1024);
    for (plot_cases::PlotCase& run : runs) {
        // Built before the first count, so anything this allocates stays out of the difference.
        const PlotInput input = run.input();
        const std::uint64_t before = allocationCount();
        const std::size_t size = renderPlot(input, buffer.data(), buffer.size());
        const std::uint64_t after = allocationCount();
        // A render that wrote nothing could also leave the count unchanged.
        EXPECT_GT(size, 0U) << run.name;
        EXPECT_EQ(after, before) << run.name;
    }
}

}  // namespace
