// The option scan: containment matching, pairs of positions, messages, statuses and settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/options.h"
#include "run/run_tool.h"
#include "fake/argument_list.h"
#include "fake/fake_system.h"

namespace {

// Runs command lines through parseArguments and runTool over the fake system and compares the
// printed text, the status and the settings left behind. The usage text is written out here, so a
// change to the tool's wording must be made here as well. The table stops at the scan, while the
// EntryFunction tests go through runTool, which may also launch and close a process, and read the
// fake's record of calls. The fake's state is shared, so a test that uses it resets it first.
// readInteger and containsText, the two helpers under the scan, are also tested on their own.
const std::string usage =
    "quorvel --exe EXE_PATH\n"
    "    Launch an executable and print the memory usage (in Private Bytes)\n"
    "    of the process.\n"
    "\n"
    "Usage:\n"
    "-h [--help]         : Print usage\n"
    "--exe arg           : Launch specified image.  Required\n"
    "-i [--interval] arg : Print memory usage every arg seconds.  Default: 5 seconds\n"
    "-d [--duration] arg : Run for up to arg seconds.  Default: no limit\n"
    "\n"
    "Examples:\n"
    "    quorvel --exe \"C:\\Program Files\\Corvane\\Corvane.exe /newprocess\"\n"
    "    quorvel --exe \"Corvane.exe /newprocess\" -i 10 -d 7200\n"
    "    NOTE: Close all other browser intances to ensure launching in a new process\n"
    "          Or, pass the /newprocess (or equivalent) argument to the browser\n";
// A missing program and an unrecognized argument print the whole usage after their error, while a
// bad number prints its one line alone.
const std::string missing = "ERROR: executable path is required\n" + usage;
const std::string badInterval = "ERROR: invalid interval\n";
const std::string badDuration = "ERROR: invalid duration\n";
// The build passes CMake's project() version, the one the tool's version line is made from.
const std::string version = "quorvel " QUORVEL_PROJECT_VERSION "\n";

std::string unrecognized(const std::string& argument) {
    return "ERROR: unrecognized argument \"" + argument + "\"\n" + usage;
}

// Null gives an empty string, so a command line that was never set compares equal to an empty one.
// Each character is cast to a single char, so only text whose characters fit in one comes through
// unchanged.
std::string narrow(const ArgChar* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        result += static_cast<char>(*text);
    }
    return result;
}

// Interval and duration are stated for failing cases too, because a rejected number stays in the
// settings: "-i -5" returns E_INVALIDARG and leaves the interval at -5.
struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
    Status status;
    std::string commandLine;  // "" when absent or empty
    std::int32_t interval;
    std::int64_t duration;
};

void PrintTo(const ScanCase& scanCase, std::ostream* out) { *out << scanCase.name; }

class OptionScan : public testing::TestWithParam<ScanCase> {
protected:
    // Googletest builds a new fixture for each case, so the settings start from their defaults;
    // the fake outlives the fixture and has to be reset by hand.
    void SetUp() override { resetFake(); }
    RunSettings runSettings;
    RecordingFiles outputFiles;
};

TEST_P(OptionScan, PrintsSetsAndReturns) {
    const ScanCase& c = GetParam();
    // The list must live until the last check, since targetCommandLine points into its storage.
    ArgumentList list(c.arguments);
    const Status status =
        parseArguments(list.count(), list.pointers.data(), runSettings, outputFiles);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fakeSystem().output, c.output);
    EXPECT_EQ(narrow(runSettings.targetCommandLine), c.commandLine);
    EXPECT_EQ(runSettings.intervalSeconds, c.interval);
    EXPECT_EQ(runSettings.durationSeconds, c.duration);
    EXPECT_TRUE(fakeSystem().calls.empty()) << "the scan must not launch or pause";
}

// An option takes the next argument unexamined, so "--exe -h" sets the command line to "-h" and
// prints no help. The scan runs left to right and the first error, help or version ends it: "-i 3
// -i 0 --exe x" stores 3, then 0, is rejected there, and leaves the command line empty because
// --exe is not reached. An option in last place has no value: a final "--exe" clears the earlier
// "a", and a final "-i" gives 0. A missing program is reported only after the scan, so "-i 3"
// alone still sets 3.
const ScanCase scanCases[] = {
    {"NoArguments", {}, missing, E_FAIL, "", 5, 0},
    {"ExeOnly", {"--exe", "prog a b"}, "", S_OK, "prog a b", 5, 0},
    {"AllOptions", {"--exe", "Corvane.exe /newprocess", "-i", "10", "-d", "7200"}, "", S_OK,
     "Corvane.exe /newprocess", 10, 7200},
    {"LongForms", {"--interval", "3", "--duration", "9", "--exe", "x"}, "", S_OK, "x", 3, 9},
    {"EmptyExe", {"--exe", ""}, missing, E_FAIL, "", 5, 0},
    {"BlankExe", {"--exe", "   "}, missing, E_FAIL, "   ", 5, 0},
    {"WhiteSpaceExe", {"--exe", " \t\n\v\f\r"}, missing, E_FAIL, " \t\n\v\f\r", 5, 0},
    {"ExeAfterBlanks", {"--exe", "  x "}, "", S_OK, "  x ", 5, 0},
    {"ExeLastHasNoValue", {"--exe"}, missing, E_FAIL, "", 5, 0},
    {"ExeLastClearsEarlierValue", {"--exe", "a", "--exe"}, missing, E_FAIL, "", 5, 0},
    {"IntervalWithoutExe", {"-i", "3"}, missing, E_FAIL, "", 3, 0},
    {"Help", {"-h"}, usage, E_FAIL, "", 5, 0},
    {"HelpLong", {"--help"}, usage, E_FAIL, "", 5, 0},
    {"HelpByContainment", {"--high"}, usage, E_FAIL, "", 5, 0},
    {"HelpAfterValidOptions", {"--exe", "x", "-h"}, usage, E_FAIL, "x", 5, 0},
    {"EarlierErrorWinsOverHelp", {"-i", "0", "-h"}, badInterval, E_INVALIDARG, "", 0, 0},
    {"ExeValueNotExaminedAsOption", {"--exe", "-h"}, "", S_OK, "-h", 5, 0},
    {"IntervalValueNotExamined", {"-i", "7", "--exe", "-d"}, "", S_OK, "-d", 7, 0},
    {"IntervalZero", {"--exe", "x", "-i", "0"}, badInterval, E_INVALIDARG, "x", 0, 0},
    {"IntervalNegative", {"--exe", "x", "-i", "-5"}, badInterval, E_INVALIDARG, "x", -5, 0},
    {"IntervalWord", {"--exe", "x", "-i", "abc"}, badInterval, E_INVALIDARG, "x", 0, 0},
    {"IntervalDigitsThenLetters", {"--exe", "x", "-i", "12abc"}, "", S_OK, "x", 12, 0},
    {"IntervalSpacesAndSign", {"--exe", "x", "-i", " \t+8"}, "", S_OK, "x", 8, 0},
    {"IntervalLastHasNoValue", {"--exe", "x", "-i"}, badInterval, E_INVALIDARG, "x", 0, 0},
    {"IntervalSaturates", {"--exe", "x", "-i", "99999999999"}, "", S_OK, "x", INT32_MAX, 0},
    {"IntervalSecondReadingRejected", {"-i", "3", "-i", "0", "--exe", "x"}, badInterval,
     E_INVALIDARG, "", 0, 0},
    {"IntervalLaterValueStands", {"-i", "3", "-i", "4", "--exe", "x"}, "", S_OK, "x", 4, 0},
    {"IntervalByContainment", {"-interval", "6", "--exe", "x"}, "", S_OK, "x", 6, 0},
    {"DurationZero", {"--exe", "x", "-d", "0"}, badDuration, E_INVALIDARG, "x", 5, 0},
    {"DurationLastHasNoValue", {"--exe", "x", "-d"}, badDuration, E_INVALIDARG, "x", 5, 0},
    {"DurationNegativeWidened", {"--exe", "x", "-d", "-3"}, badDuration, E_INVALIDARG, "x", 5, -3},
    {"DurationSaturates", {"--exe", "x", "-d", "5000000000"}, "", S_OK, "x", 5, INT32_MAX},
    {"FirstErrorEndsScan", {"-d", "0", "-i", "0"}, badDuration, E_INVALIDARG, "", 5, 0},
    {"ExtraArgumentAfterCommandLine", {"--exe", "x", "extra"}, unrecognized("extra"), E_FAIL, "x",
     5, 0},
    {"CapitalsUnrecognized", {"-I", "3", "--exe", "x"}, unrecognized("-I"), E_FAIL, "", 5, 0},
    {"TwoExeSecondStands", {"--exe", "first", "--exe", "second"}, "", S_OK, "second", 5, 0},
    {"Version", {"--version"}, version, S_FALSE, "", 5, 0},
    {"VersionAfterValidOptions", {"-i", "3", "-d", "9", "--version"}, version, S_FALSE, "", 3, 9},
    {"VersionAfterExe", {"--exe", "x", "--version"}, version, S_FALSE, "x", 5, 0},
    {"VersionTakesNoValueAndEndsScan", {"--version", "-i", "0", "bogus"}, version, S_FALSE, "", 5,
     0},
    {"VersionByContainment", {"x--versions"}, version, S_FALSE, "", 5, 0},
    {"HelpBeforeVersionWins", {"-h", "--version"}, usage, E_FAIL, "", 5, 0},
    {"EarlierErrorWinsOverVersion", {"-i", "0", "--version"}, badInterval, E_INVALIDARG, "", 0, 0},
    {"ExeValueVersionIsAProgram", {"--exe", "--version"}, "", S_OK, "--version", 5, 0},
    {"DurationValueVersionIsANumber", {"--exe", "x", "-d", "--version"}, badDuration,
     E_INVALIDARG, "x", 5, 0},
    {"UnrecognizedKeepsTextWhole", {"wei\xc3\x9f \"q\""}, unrecognized("wei\xc3\x9f \"q\""),
     E_FAIL, "", 5, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, OptionScan, testing::ValuesIn(scanCases),
                         [](const testing::TestParamInfo<ScanCase>& param) {
                             // This becomes part of the test's name, so each name must be unique
                             // in the table and hold only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

TEST(OptionScanStorage, CommandLinePointsIntoTheArgument) {
    resetFake();
    ArgumentList list({"--exe", "prog"});
    RunSettings runSettings;
    RecordingFiles outputFiles;
    ASSERT_EQ(parseArguments(list.count(), list.pointers.data(), runSettings, outputFiles), S_OK);
    // Compares addresses, not text: the settings keep no copy, so the arguments must outlive them.
    // Slot 0 stands before the listed arguments, which puts "prog" in slot 2.
    EXPECT_EQ(runSettings.targetCommandLine, list.pointers[2]);
}

TEST(ReadInteger, FollowsTheRuntimeReading) {
    // White space is skipped, one sign is taken, and digits are read up to the first other
    // character. In "--3" the second sign is not a digit, so the value is 0, and "3.9" stops at
    // the point with 3. Values out of range stick at the nearest 32-bit limit; the 24-digit text
    // that reads as 12 shows that this depends on the value, not on the number of digits.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},           {"42", 42},          {"  17", 17},         {"\n\v\f\r9", 9},
        {"+3", 3},          {"-3", -3},          {"--3", 0},           {"+-3", 0},
        {"", 0},            {"abc", 0},          {"3.9", 3},           {"1e3", 1},
        {" - 3", 0},        {"2147483647", INT32_MAX},                 {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},              {"-2147483649", INT32_MIN},
        {"000000000000000000000012", 12},        {"99999999999999999999999999", INT32_MAX},
    };
    for (const auto& c : cases) {
        std::basic_string<ArgChar> text;
        for (const char* p = c.text; *p != '\0'; ++p) {
            text += static_cast<ArgChar>(*p);
        }
        EXPECT_EQ(readInteger(text.c_str()), c.value) << "reading \"" << c.text << "\"";
    }
}

TEST(Containment, MatchesAnywhereAndIsCaseSensitive) {
    // The searched text is in the platform's argument characters while the needle stays narrow, so
    // the comparison has to work across the two types.
    const auto contains = [](const char* text, const char* needle) {
        std::basic_string<ArgChar> wide;
        for (const char* p = text; *p != '\0'; ++p) {
            wide += static_cast<ArgChar>(*p);
        }
        return containsText(wide.c_str(), needle);
    };
    EXPECT_TRUE(contains("--help", "-h"));
    EXPECT_TRUE(contains("x--exey", "--exe"));
    EXPECT_TRUE(contains("--e-h", "-h"));  // a partial match before the real one
    EXPECT_FALSE(contains("--ex", "--exe"));
    EXPECT_FALSE(contains("-H", "-h"));
    EXPECT_FALSE(contains("", "-h"));
}

TEST(EntryFunction, ReturnsScanFailureWithoutLaunching) {
    resetFake();
    // The bad interval comes first and ends the scan, so --exe is not read and there is nothing to
    // start.
    ArgumentList list({"-i", "0", "--exe", "x"});
    EXPECT_EQ(runTool(list.count(), list.pointers.data()), E_INVALIDARG);
    EXPECT_TRUE(fakeSystem().calls.empty());
}

TEST(EntryFunction, VersionExitsWithSuccessWithoutLaunching) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--exe", "prog", "-i", "2", "--version"}}) {
        resetFake();
        ArgumentList list(arguments);
        // parseArguments answers --version with S_FALSE, which tells its caller to stop without an
        // error. runTool has to turn that into S_OK, because an exit status of 1 would read as a
        // failure.
        EXPECT_EQ(runTool(list.count(), list.pointers.data()), S_OK);
        EXPECT_EQ(fakeSystem().output, version);
        EXPECT_TRUE(fakeSystem().calls.empty()) << "nothing may be launched";
    }
}

TEST(EntryFunction, ExeValueVersionIsLaunched) {
    resetFake();
    fakeSystem().startedId = 77;
    // The word after --exe is the command line whatever it says, so runTool must start it and
    // print no version.
    ArgumentList list({"--exe", "--version"});
    EXPECT_EQ(runTool(list.count(), list.pointers.data()), S_OK);
    EXPECT_EQ(fakeSystem().startedCommandLine, "--version");
    EXPECT_EQ(fakeSystem().output, "Created process with id: 77\n");
}

TEST(EntryFunction, LaunchFailureIsAFailureStatus) {
    resetFake();
    fakeSystem().startError = 2;
    ArgumentList list({"--exe", "missing-program"});
    EXPECT_EQ(runTool(list.count(), list.pointers.data()), E_FAIL);
    EXPECT_EQ(fakeSystem().output, "CreateProcess failed (2)\n");
    // A failed start leaves no handle, so no close may follow it in the calls.
    EXPECT_EQ(fakeSystem().calls, std::vector<std::string>{"start"});
}

TEST(EntryFunction, SuccessfulRunReturnsZero) {
    resetFake();
    fakeSystem().startedId = 321;  // the target ends at once: nothing to sample
    ArgumentList list({"--exe", "prog"});
    EXPECT_EQ(runTool(list.count(), list.pointers.data()), S_OK);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 321\n");
    EXPECT_EQ(fakeSystem().startedCommandLine, "prog");
    // Even when nothing was sampled, the handle from the launch is closed, and exactly once.
    EXPECT_EQ(fakeSystem().closeCalls, 1);
}

TEST(Statuses, HaveTheirHresultValues) {
    EXPECT_EQ(S_OK, 0);
    EXPECT_EQ(S_FALSE, 1);
    // As 32-bit patterns these two are 0x80004005 and 0x80070057, whose low bytes 0x05 and 0x57
    // are the 5 and 87 below. The casts to unsigned there let the mask work on that pattern.
    EXPECT_EQ(E_FAIL, -2147467259);
    EXPECT_EQ(E_INVALIDARG, -2147024809);
    // What a Linux parent sees of them: the low eight bits.
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL) & 0xFFU, 5U);
    EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG) & 0xFFU, 87U);
    // HRESULT_FROM_WIN32(ERROR_WRITE_FAULT): a recording's file could not be written.
    EXPECT_EQ(static_cast<std::uint32_t>(E_RECORDING_FAILED), 0x8007001DU);
    EXPECT_EQ(static_cast<std::uint32_t>(E_RECORDING_FAILED) & 0xFFU, 29U);
}

}  // namespace
