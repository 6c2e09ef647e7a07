// Fuzzes the option scan: the input, split at NUL bytes, is the argument list after the program
// name. The scan runs against the fake OS layer (nothing is launched; output is captured) and is
// compared with a model written from the documented rules of help, --exe, -i and -d using the C
// library's strstr and strtoll.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "fake/fake_system.h"
#include "fuzz_support.h"

namespace {

struct Outcome {
    bool modelled = true;  // false from an argument naming an option the model leaves out
    Status status = S_OK;
    std::string output;
    const char* commandLine = nullptr;
    std::int32_t interval = 5;
    std::int64_t duration = 0;
};

bool has(const char* text, const char* needle) { return std::strstr(text, needle) != nullptr; }

// The options recognised after the four above, whose values name files, processes and limits: the
// model stops at the first argument holding one, and what the scan makes of the rest is unchecked.
constexpr const char* laterOptions[] = {
    "--version",  "--csv", "--process-csv", "--summary", "--plot",      "--prometheus",
    "--children", "--pid", "--labels",      "--from",    "--max-total", "--max-growth"};

bool namesALaterOption(const char* argument) {
    for (const char* name : laterOptions) {
        if (has(argument, name)) {
            return true;
        }
    }
    return false;
}

std::int32_t number(const char* text) {
    const long long wide = std::strtoll(text, nullptr, 10);
    return static_cast<std::int32_t>(wide < INT32_MIN   ? INT32_MIN
                                     : wide > INT32_MAX ? INT32_MAX
                                                        : wide);
}

// Options are pairs of positions, recognised by containment in the order help, --exe, interval,
// duration; the first error ends the scan; --exe must end up holding more than blanks.
Outcome model(const std::vector<char*>& arguments, const std::string& usage) {
    Outcome outcome;
    const std::size_t count = arguments.size();
    for (std::size_t position = 1; position < count; position += 2) {
        const char* argument = arguments[position];
        const char* value = position + 1 < count ? arguments[position + 1] : nullptr;
        if (has(argument, "-h") || has(argument, "--help")) {
            outcome.status = E_FAIL;
            outcome.output = usage;
            return outcome;
        }
        if (has(argument, "--exe")) {
            outcome.commandLine = value;
        } else if (has(argument, "-i") || has(argument, "--interval")) {
            outcome.interval = value != nullptr ? number(value) : 0;
            if (outcome.interval < 1) {
                outcome.status = E_INVALIDARG;
                outcome.output = "ERROR: invalid interval\n";
                return outcome;
            }
        } else if (has(argument, "-d") || has(argument, "--duration")) {
            outcome.duration = value != nullptr ? number(value) : 0;
            if (outcome.duration < 1) {
                outcome.status = E_INVALIDARG;
                outcome.output = "ERROR: invalid duration\n";
                return outcome;
            }
        } else if (namesALaterOption(argument)) {
            outcome.modelled = false;
            return outcome;
        } else {
            outcome.status = E_FAIL;
            outcome.output =
                "ERROR: unrecognized argument \"" + std::string(argument) + "\"\n" + usage;
            return outcome;
        }
    }
    if (outcome.commandLine == nullptr ||
        outcome.commandLine[std::strspn(outcome.commandLine, " \t\n\v\f\r")] == '\0') {
        outcome.status = E_FAIL;
        outcome.output = "ERROR: executable path is required\n" + usage;
    }
    return outcome;
}

const std::string& usageText() {
    static const std::string text = [] {
        resetFake();
        printUsage();
        return fakeSystem().output;
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& usage = usageText();
    FUZZ_CHECK(usage.rfind("quorvel --exe EXE_PATH\n", 0) == 0);

    // Each argument in storage of its own, so that AddressSanitizer sees a read past its end.
    const std::string input = std::string(reinterpret_cast<const char*>(data), size);
    std::vector<std::vector<char>> storage;
    storage.emplace_back(std::vector<char>{'q', 'u', 'o', 'r', 'v', 'e', 'l', '\0'});
    for (std::size_t start = 0;;) {
        const std::size_t nul = input.find('\0', start);
        const std::size_t end = nul == std::string::npos ? input.size() : nul;
        std::vector<char> argument(input.begin() + static_cast<std::ptrdiff_t>(start),
                                   input.begin() + static_cast<std::ptrdiff_t>(end));
        argument.push_back('\0');
        storage.push_back(std::move(argument));
        if (nul == std::string::npos) {
            break;
        }
        start = nul + 1;
    }
    std::vector<char*> arguments;
    arguments.reserve(storage.size() + 1);
    for (std::vector<char>& argument : storage) {
        arguments.push_back(argument.data());
    }

    const Outcome expected = model(arguments, usage);
    resetFake();
    std::vector<char*> passed = arguments;
    passed.push_back(nullptr);  // as main receives it
    RunSettings runSettings;
    RecordingFiles outputFiles;
    const Status status =
        parseArguments(static_cast<int>(arguments.size()), passed.data(), runSettings, outputFiles);
    if (!expected.modelled) {
        return 0;
    }
    FUZZ_CHECK(status == expected.status);
    FUZZ_CHECK(fakeSystem().output == expected.output);
    FUZZ_CHECK(fakeSystem().calls.empty());  // the scan launches, waits and reads nothing
    if (status == S_OK) {
        FUZZ_CHECK(runSettings.targetCommandLine == expected.commandLine);
        FUZZ_CHECK(runSettings.intervalSeconds == expected.interval);
        FUZZ_CHECK(runSettings.durationSeconds == expected.duration);
    }
    return 0;
}
