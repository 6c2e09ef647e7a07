// The gate options in the scan: their values, their errors, and that a bad value comes before
// any file is created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/options.h"
#include "fake/fake_system.h"

namespace {

// Arguments in the platform's characters, kept alive while the settings point into them.
struct ArgumentList {
    std::vector<std::basic_string<ArgChar>> texts;
    std::vector<ArgChar*> pointers;

    explicit ArgumentList(const std::vector<std::string>& arguments) {
        texts.emplace_back();
        for (const std::string& argument : arguments) {
            texts.emplace_back();
            for (char c : argument) {
                texts.back() += static_cast<ArgChar>(static_cast<unsigned char>(c));
            }
        }
        for (auto& text : texts) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(texts.size()); }
};

const std::string badSize = "ERROR: --max-total: expected a size such as 512MiB or 1.5GB\n";
const std::string badRate = "ERROR: --max-growth: expected a rate such as 10MiB/h, or 0\n";

struct GateScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;  // "" for none; "usage" for the usage text at its end
    Status status;
    GateLimits gates;
    std::size_t files;  // how many files the scan created
};

GateLimits total(std::uint64_t bytes) { return GateLimits{true, bytes, false, 0}; }
GateLimits growth(double bytesPerHour) { return GateLimits{false, 0, true, bytesPerHour}; }
const GateLimits none{};

const GateScanCase gateScanCases[] = {
    {"MaxTotal", {"--max-total", "512MiB", "--exe", "x"}, "", S_OK, total(512 << 20), 0},
    {"MaxTotalPlainBytes", {"--exe", "x", "--max-total", "400000000"}, "", S_OK,
     total(400000000), 0},
    {"MaxGrowth", {"--max-growth", "10MiB/h", "--exe", "x"}, "", S_OK, growth(10 << 20), 0},
    {"MaxGrowthZero", {"--max-growth", "0", "--exe", "x"}, "", S_OK, growth(0), 0},
    {"Both", {"--max-growth", "1kB/s", "--max-total", "1.5GB", "--exe", "x"}, "", S_OK,
     GateLimits{true, 1500000000, true, 3600000}, 0},
    {"LaterValueStands", {"--max-total", "1", "--max-total", "2KiB", "--exe", "x"}, "", S_OK,
     total(2048), 0},
    {"ByContainment", {"x--max-totals", "1GB", "--exe", "x"}, "", S_OK, total(1000000000), 0},
    {"EarlierOptionWinsContainment", {"--max-total-i", "3", "--exe", "x"}, "", S_OK, none, 0},
    {"WithFiles", {"--csv", "a.csv", "--max-total", "1TiB", "--exe", "x"}, "", S_OK,
     total(std::uint64_t{1} << 40), 1},
    {"BadSize", {"--exe", "x", "--max-total", "512mb"}, badSize, E_INVALIDARG, none, 0},
    {"SizeMissing", {"--exe", "x", "--max-total"}, badSize, E_INVALIDARG, none, 0},
    {"ValueNotReadAsOption", {"--max-total", "-h", "--exe", "x"}, badSize, E_INVALIDARG, none, 0},
    {"BadRate", {"--exe", "x", "--max-growth", "10MiB"}, badRate, E_INVALIDARG, none, 0},
    {"RateMissing", {"--exe", "x", "--max-growth"}, badRate, E_INVALIDARG, none, 0},
    {"BadValueBeforeAnyFile", {"--csv", "a.csv", "--summary", "s.json", "--max-growth", "1/day",
                               "--exe", "x"},
     badRate, E_INVALIDARG, none, 0},
    {"BadValueBeforeAFileError", {"--csv", "missing/x.csv", "--max-total", "-1", "--exe", "x"},
     badSize, E_INVALIDARG, none, 0},
    {"BadValueBeforeAnUnrecognizedOne", {"bogus", "y", "--max-total", "x"}, badSize,
     E_INVALIDARG, none, 0},
    {"HelpFirstWins", {"-h", "x", "--max-total", "bad"}, "usage", E_FAIL, none, 0},
    {"BadValueBeforeHelp", {"--max-growth", "bad", "-h", "x"}, badRate, E_INVALIDARG, none, 0},
    {"VersionFirstWins", {"--version", "--max-total", "bad"}, "quorvel ", S_FALSE, none, 0},
};

void PrintTo(const GateScanCase& scanCase, std::ostream* out) { *out << scanCase.name; }

class GateOptionScan : public testing::TestWithParam<GateScanCase> {
protected:
    void SetUp() override {
        resetFake();
        fakeSystem().createErrors["missing/x.csv"] = 2;
    }
};

TEST_P(GateOptionScan, ReadsTheValuesBeforeAnyFile) {
    const GateScanCase& c = GetParam();
    ArgumentList list(c.arguments);
    RunSettings settings;
    OutputFiles files;
    EXPECT_EQ(parseArguments(list.count(), list.pointers.data(), settings, files), c.status);
    const std::string& output = fakeSystem().output;
    if (c.output == "usage" || c.output == "quorvel ") {
        const std::string start = c.output == "usage" ? "quorvel --exe EXE_PATH\n" : c.output;
        EXPECT_EQ(output.rfind(start, 0), 0U) << output;
    } else {
        EXPECT_EQ(output, c.output);
    }
    if (c.status == S_OK) {
        const GateLimits& gates = settings.gates;
        EXPECT_EQ(gates.hasMaxTotal, c.gates.hasMaxTotal);
        EXPECT_EQ(gates.maxTotalBytes, c.gates.maxTotalBytes);
        EXPECT_EQ(gates.hasMaxGrowth, c.gates.hasMaxGrowth);
        EXPECT_EQ(gates.maxGrowthBytesPerHour, c.gates.maxGrowthBytesPerHour);
    }
    EXPECT_EQ(fakeSystem().files.size(), c.files);
    EXPECT_TRUE(fakeSystem().calls.empty()) << "the scan must not launch or pause";
}

INSTANTIATE_TEST_SUITE_P(Table, GateOptionScan, testing::ValuesIn(gateScanCases),
                         [](const testing::TestParamInfo<GateScanCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
