// One table-driven test of the option scan over the fake OS layer, shared by the tables of the
// gate, recording and --prometheus options: each case's status, output, settings and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/status.h"

// The settings a scan leaves; a case states the ones its options set and the rest stay at their
// defaults, so that an option that sets another's value is caught too.
struct ScanSettings {
    GateLimits gates;
    ChildScope children = ChildScope::direct;
    std::uint32_t pid = 0;
};

// How a case's output is compared: whole, or as the start of what was printed (an error that the
// whole usage text follows; options_test.cpp checks that text whole).
enum class Shown : std::uint8_t { whole, start };

struct OptionScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
    Status status;
    // The fake's files once the scan is done, by path, sorted: what it created and left.
    std::vector<std::string> files = {};
    ScanSettings settings = {};
    Shown shown = Shown::whole;
};

inline void PrintTo(const OptionScanCase& scanCase, std::ostream* out) { *out << scanCase.name; }

inline std::string scanCaseName(const testing::TestParamInfo<OptionScanCase>& info) {
    return info.param.name;
}

// The files the tables' cases name: paths that cannot be created, two spellings of one file (for
// each of two files), a FIFO, and the file standard output goes to.
class OptionScanTable : public testing::TestWithParam<OptionScanCase> {
protected:
    void SetUp() override;
};
