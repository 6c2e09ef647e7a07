// The option scan: options match by containment, pairs of positions, the first error ends it.
#include "command_line/options.h"

#include <algorithm>
#include <memory>
#include <new>

#include "command_line/file_checks.h"
#include "command_line/quantities.h"
#include "command_line/version.h"
#include "outputs/output_table.h"
#include "system/system.h"
#include "text/label_list.h"
#include "text/messages.h"
#include "text/text_escape.h"

namespace {

constexpr char usageText[] =
    "quorvel --exe EXE_PATH\n"
    "    Launch an executable and print the memory usage (in Private Bytes)\n"
    "    of the process.\n\n"
    "Usage:\n"
    "-h [--help]         : Print usage\n"
    "--exe arg           : Launch specified image.  Required\n"
    "-i [--interval] arg : Print memory usage every arg seconds.  Default: 5 seconds\n"
    "-d [--duration] arg : Run for up to arg seconds.  Default: no limit\n\n"
    "Examples:\n"
    "    quorvel --exe \"C:\\Program Files\\Corvane\\Corvane.exe /newprocess\"\n"
    "    quorvel --exe \"Corvane.exe /newprocess\" -i 10 -d 7200\n"
    "    NOTE: Close all other browser intances to ensure launching in a new process\n"
    "          Or, pass the /newprocess (or equivalent) argument to the browser\n";

// The text of an argument equals word exactly.
bool equalsText(const ArgChar* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        if (*text != static_cast<ArgChar>(*word)) {
            return false;
        }
    }
    return *text == 0;
}

// What the scan fills in: the settings (the recordings' files are opened once it has succeeded).
struct Scan {
    RunSettings& settings;
};

Status optionError(const char* option, const char* reason) {
    printOptionError(option, reason);
    return E_INVALIDARG;
}

// Keeps the path an output option names, in place of an earlier one of the same option. The
// files are opened only once the whole command line has been read (openRecordingFiles), so that
// a mistake anywhere in it empties no file.
Status keepOutput(Scan& scan, std::size_t output, const ArgChar* path) {
    if (path == nullptr || *path == 0) {
        return optionError(outputTypes[output].option, ": expected a file name\n");
    }
    scan.settings.outputPaths[output] = path;
    return S_OK;
}

// A process id: decimal digits only, from 1 to the largest signed 32-bit value.
std::uint32_t readProcessId(const ArgChar* text) {
    if (text == nullptr || *text == 0) {
        return 0;
    }
    std::uint64_t id = 0;
    for (; *text != 0; ++text) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
        id = id * 10 + static_cast<std::uint64_t>(*text - '0');
        if (id > INT32_MAX) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(id);
}

// Checks a --labels list (as UTF-8, in storage taken for the check) and keeps it.
Status readLabelList(RunSettings& settings, const ArgChar* list) {
    if (list == nullptr) {
        return optionError("--labels", ": expected name=value pairs joined by commas\n");
    }
    std::size_t length = 0;
    while (list[length] != 0) {
        ++length;
    }
    const std::unique_ptr<char[]> text(new char[3 * length + 1]);
    TextBuffer utf8{text.get(), 3 * length, 0, false};
    appendArgumentUtf8(utf8, list);
    switch (checkLabelList(utf8.data, utf8.size)) {
        case LabelListError::none:
            settings.labels = list;
            return S_OK;
        case LabelListError::notPairs:
            return optionError("--labels", ": expected name=value pairs joined by commas\n");
        case LabelListError::badName:
            return optionError("--labels",
                               ": a name is letters, digits and _, not starting with a digit or "
                               "__\n");
        case LabelListError::reservedName:
            return optionError("--labels", ": target, pid and name are the tool's own labels\n");
        case LabelListError::bucketName:
            return optionError("--labels",
                               ": le and quantile belong to histograms and summaries\n");
        case LabelListError::scrapeName:
            return optionError("--labels",
                               ": job and instance are the scrape's own labels; set them by "
                               "relabelling in the scrape config\n");
        case LabelListError::repeatedName:
            break;
    }
    return optionError("--labels", ": a name is given twice\n");
}

// What parseRecordingOption returns for an argument that is none of its options.
constexpr Status notRecordingOption = 1;

// The options of the recordings and of the target's choice, scanned after the others. Returns
// S_OK, a failure status, or notRecordingOption.
Status parseRecordingOption(Scan& scan, const ArgChar* argument, const ArgChar* value) {
    RunSettings& settings = scan.settings;
    // The outputs' options, in the order of their table.
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        if (containsText(argument, outputTypes[i].option)) {
            return keepOutput(scan, i, value);
        }
    }
    if (containsText(argument, "--children")) {
        if (value != nullptr && equalsText(value, "direct")) {
            settings.children = ChildScope::direct;
        } else if (value != nullptr && equalsText(value, "all")) {
            settings.children = ChildScope::all;
        } else {
            return optionError("--children", ": expected direct or all\n");
        }
        return S_OK;
    }
    if (containsText(argument, "--pid")) {
        settings.watchedProcessId = readProcessId(value);
        if (settings.watchedProcessId == 0) {
            return optionError("--pid", ": expected a process id\n");
        }
        return S_OK;
    }
    if (containsText(argument, "--labels")) {
        return readLabelList(settings, value);
    }
    if (containsText(argument, "--from")) {
        if (value == nullptr || *value == 0) {
            return optionError("--from", ": expected a file name\n");
        }
        settings.replayPath = value;
        return S_OK;
    }
    return notRecordingOption;
}

// The gates, scanned after every other option. Their names hold none of the earlier ones.
constexpr const char* maxTotalOption = "--max-total";
constexpr const char* maxGrowthOption = "--max-growth";

Status gateValueError(bool total) {
    return total ? optionError(maxTotalOption, ": expected a size such as 512MiB or 1.5GB\n")
                 : optionError(maxGrowthOption, ": expected a rate such as 10MiB/h, or 0\n");
}

// Reads a gate's value into the settings. Returns S_OK, E_INVALIDARG or notRecordingOption.
Status parseGateOption(RunSettings& settings, const ArgChar* argument, const ArgChar* value) {
    GateLimits& gates = settings.gates;
    if (containsText(argument, maxTotalOption)) {
        gates.hasMaxTotal = readSize(value, &gates.maxTotalBytes);
        return gates.hasMaxTotal ? S_OK : gateValueError(true);
    }
    if (containsText(argument, maxGrowthOption)) {
        gates.hasMaxGrowth = readRate(value, &gates.maxGrowthBytesPerHour);
        return gates.hasMaxGrowth ? S_OK : gateValueError(false);
    }
    return notRecordingOption;
}

bool isSpace(ArgChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A command line of nothing but blanks names no program: it is as missing as an empty one.
bool isBlank(const ArgChar* text) {
    while (isSpace(*text)) {
        ++text;
    }
    return *text == 0;
}

}  // namespace

bool containsText(const ArgChar* text, const char* needle) {
    if (*needle == '\0') {
        return true;
    }
    for (; *text != 0; ++text) {
        std::size_t i = 0;
        while (needle[i] != '\0' && text[i] == static_cast<ArgChar>(needle[i])) {
            ++i;
        }
        if (needle[i] == '\0') {
            return true;
        }
    }
    return false;
}

std::int32_t readInteger(const ArgChar* text) {
    while (isSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // One past the largest magnitude is enough to know the value saturates.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (*text - '0');
        }
    }
    if (negative) {
        return magnitude >= limit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
    }
    return magnitude >= limit ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

Status printUsage() {
    printText(usageText);
    return E_FAIL;
}

namespace {

// One option and its value. S_OK when the scan goes on; S_FALSE or a failure ends it.
Status scanOption(Scan& scan, const ArgChar* argument, ArgChar* value) {
    RunSettings& settings = scan.settings;
    if (containsText(argument, "-h") || containsText(argument, "--help")) {
        return printUsage();
    }
    if (containsText(argument, "--exe")) {
        settings.targetCommandLine = value;
    } else if (containsText(argument, "-i") || containsText(argument, "--interval")) {
        settings.intervalSeconds = value != nullptr ? readInteger(value) : 0;
        settings.intervalGiven = true;
        if (settings.intervalSeconds < 1) {
            printText("ERROR: invalid interval\n");
            return E_INVALIDARG;
        }
    } else if (containsText(argument, "-d") || containsText(argument, "--duration")) {
        settings.durationSeconds = value != nullptr ? readInteger(value) : 0;
        if (settings.durationSeconds < 1) {
            printText("ERROR: invalid duration\n");
            return E_INVALIDARG;
        }
    } else if (containsText(argument, "--version")) {
        // Like help, it ends the scan at once and takes no value.
        printText(versionLine);
        return S_FALSE;
    } else if (const Status status = parseRecordingOption(scan, argument, value);
               status != notRecordingOption) {
        if (status != S_OK) {
            return status;
        }
    } else if (const Status gate = parseGateOption(settings, argument, value);
               gate != notRecordingOption) {
        if (gate != S_OK) {
            return gate;
        }
    } else {
        printText("ERROR: unrecognized argument \"");
        printArgument(argument);
        printText("\"\n");
        return printUsage();
    }
    return S_OK;
}

// What the options say together, once each has been read.
Status checkCombinations(const RunSettings& settings) {
    if (settings.labels != nullptr &&
        outputPathOf(settings, *findOutputType("--prometheus")) == nullptr) {
        printText("ERROR: --labels needs --prometheus\n");
        return E_INVALIDARG;
    }
    if (settings.replayPath != nullptr) {
        // A replay launches and watches nothing.
        if (settings.targetCommandLine != nullptr || settings.watchedProcessId != 0) {
            printText(settings.targetCommandLine != nullptr
                          ? "ERROR: --from and --exe cannot be combined\n"
                          : "ERROR: --from and --pid cannot be combined\n");
            return E_FAIL;
        }
        return S_OK;
    }
    if (settings.watchedProcessId != 0) {
        if (settings.targetCommandLine != nullptr) {
            printText("ERROR: --pid and --exe cannot be combined\n");
            return E_FAIL;
        }
        return S_OK;
    }
    if (settings.targetCommandLine == nullptr || isBlank(settings.targetCommandLine)) {
        printText("ERROR: executable path is required\n");
        return printUsage();
    }
    return S_OK;
}

}  // namespace

Status scanOptions(int argumentCount, ArgChar** arguments, RunSettings& settings) {
    Scan scan{settings};
    for (int position = 1; position < argumentCount; position += 2) {
        // A value that the argument list lacks reads as absent, never past the end.
        ArgChar* value = position + 1 < argumentCount ? arguments[position + 1] : nullptr;
        const Status status = scanOption(scan, arguments[position], value);
        if (status != S_OK) {
            return status;
        }
    }
    return checkCombinations(settings);
}

Status parseArguments(int argumentCount, ArgChar** arguments, RunSettings& settings,
                      RecordingFiles& files) {
    const Status status = scanOptions(argumentCount, arguments, settings);
    if (status != S_OK) {
        return status;
    }
    return openRecordingFiles(settings, files, argumentCount, arguments);
}
