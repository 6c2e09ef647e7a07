// The option scan: options match by containment, pairs of positions, the first error ends it.
#include "command_line/options.h"

#include <cstring>

#include "command_line/version.h"
#include "monitor/monitor.h"
#include "monitor/system.h"

namespace {

void print(const char* text) { writeOutput(text, std::strlen(text)); }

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

bool isSpace(ArgChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
    print(usageText);
    return E_FAIL;
}

Status parseArguments(int argumentCount, ArgChar** arguments) {
    for (int position = 1; position < argumentCount; position += 2) {
        const ArgChar* argument = arguments[position];
        // A value that the argument list lacks reads as absent, never past the end.
        ArgChar* value = position + 1 < argumentCount ? arguments[position + 1] : nullptr;
        if (containsText(argument, "-h") || containsText(argument, "--help")) {
            return printUsage();
        }
        if (containsText(argument, "--exe")) {
            runSettings.targetCommandLine = value;
        } else if (containsText(argument, "-i") || containsText(argument, "--interval")) {
            runSettings.intervalSeconds = value != nullptr ? readInteger(value) : 0;
            if (runSettings.intervalSeconds < 1) {
                print("ERROR: invalid interval\n");
                return E_INVALIDARG;
            }
        } else if (containsText(argument, "-d") || containsText(argument, "--duration")) {
            runSettings.durationSeconds = value != nullptr ? readInteger(value) : 0;
            if (runSettings.durationSeconds < 1) {
                print("ERROR: invalid duration\n");
                return E_INVALIDARG;
            }
        } else if (containsText(argument, "--version")) {
            // Like help, it ends the scan at once and takes no value.
            print(versionLine);
            return S_FALSE;
        } else {
            print("ERROR: unrecognized argument \"");
            writeArgument(argument);
            print("\"\n");
            return printUsage();
        }
    }
    if (runSettings.targetCommandLine == nullptr || *runSettings.targetCommandLine == 0) {
        print("ERROR: executable path is required\n");
        return printUsage();
    }
    return S_OK;
}

Status runTool(int argumentCount, ArgChar** arguments) {
    const Status status = parseArguments(argumentCount, arguments);
    if (status < 0) {
        return status;
    }
    if (status == S_FALSE) {
        return S_OK;
    }
    return launchTarget(monitorTarget);
}
