// Writes the pictures of the shared test runs as SVG files into the folder given as argument, for
// the test that parses and renders them.
#include <cstdio>
#include <string>
#include <vector>

#include "plot/plot_cases.h"
#include "outputs/plot/plot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plot_samples FOLDER\n");
        return 2;
    }
    // The picture is made to stay below 1 MiB whatever the run; a larger one does not fit here.
    std::vector<char> buffer(plotDocumentLimit);
    for (plot_cases::PlotCase& run : plot_cases::allCases()) {
        const std::size_t size = renderPlot(run.input(), buffer.data(), buffer.size());
        if (size == 0) {
            std::fprintf(stderr, "%s: the picture does not fit in 1 MiB\n", run.name.c_str());
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + run.name + ".svg";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(buffer.data(), 1, size, file) != size || std::fclose(file) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        std::printf("%s %zu\n", path.c_str(), size);
    }
    return 0;
}
