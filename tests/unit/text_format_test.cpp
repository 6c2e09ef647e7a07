// The text of the recordings: times, decimals, CSV fields and JSON strings for any bytes.
#include <gtest/gtest.h>

#include <string>

#include "text/text_buffer.h"
#include "text/text_escape.h"

namespace {

// Gives append a fresh buffer and returns what it wrote. An overflow is not reported here, so
// output longer than capacity would simply come back cut.
template <typename Append>
std::string built(Append append, std::size_t capacity = 256) {
    std::string storage(capacity, '\0');
    TextBuffer out{storage.data(), capacity, 0, false};
    append(out);
    // Cut by the count written, not at the first NUL, so a stray NUL in the output would fail the
    // comparison.
    return storage.substr(0, out.size);
}

std::string isoTime(std::int64_t milliseconds) {
    return built([milliseconds](TextBuffer& out) { appendIsoTime(out, milliseconds); });
}

TEST(TextFormat, IsoTimesInUtcWithMilliseconds) {
    EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTime(1796769667123), "2026-12-08T22:41:07.123Z");
    EXPECT_EQ(isoTime(951782400000), "2000-02-29T00:00:00.000Z");   // a leap day
    EXPECT_EQ(isoTime(4107542399999), "2100-02-28T23:59:59.999Z");  // 2100 is no leap year
    // Times before the epoch must round down: -1 is the last millisecond of the day before, where
    // division toward zero would land on 1970-01-01.
    EXPECT_EQ(isoTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(TextFormat, SecondsWithThreeDecimals) {
    const auto seconds = [](std::int64_t ms) {
        return built([ms](TextBuffer& out) { appendMillisecondsAsSeconds(out, ms); });
    };
    EXPECT_EQ(seconds(0), "0.000");
    EXPECT_EQ(seconds(61234), "61.234");
    // The remainder is padded to three digits; without that, 5 milliseconds would read as half a
    // second.
    EXPECT_EQ(seconds(5), "0.005");
    // This count is beyond a signed 32-bit integer, and the seconds are not split into hours.
    EXPECT_EQ(seconds(3600000000), "3600000.000");
}

TEST(TextFormat, AFullBufferKeepsWhatFitsAndSaysSo) {
    // The buffer has no spare byte for a terminator: all four are filled with text, and only size
    // tells where it ends.
    std::string storage(4, '\0');
    TextBuffer out{storage.data(), 4, 0, false};
    appendText(out, "abcdef");
    EXPECT_EQ(out.size, 4U);
    EXPECT_TRUE(out.overflowed);
    EXPECT_EQ(storage, "abcd");
}

std::string csv(const std::string& text) {
    return built([&text](TextBuffer& out) { appendCsvField(out, text.data(), text.size()); });
}

std::string json(const std::string& text) {
    return built([&text](TextBuffer& out) { appendJsonString(out, text.data(), text.size()); });
}

const std::string fffd = "\xEF\xBF\xBD";

// A comma, quote, line feed or carriage return calls for quoting; a space does not, and an empty
// field stays empty.
TEST(TextEscape, CsvFieldsAreQuotedOnlyWhenNeeded) {
    EXPECT_EQ(csv("chromium"), "chromium");
    EXPECT_EQ(csv("a b"), "a b");
    EXPECT_EQ(csv("a,b"), "\"a,b\"");
    EXPECT_EQ(csv("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csv("cr\r"), "\"cr\r\"");
    EXPECT_EQ(csv(""), "");
}

// In these cases each rejected byte gets its own replacement and reading resumes at the next one,
// so "\xC3(" keeps its parenthesis.
TEST(TextEscape, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"wei\xC3\x9F", "wei\xC3\x9F"},                 // valid two-byte
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // three and four
        {"a\xFFz", "a" + fffd + "z"},                   // never valid
        {"\x80", fffd},                                 // a stray continuation
        {"\xC3", fffd},                                 // cut short at the end
        {"\xC3(", fffd + "("},                          // cut short by another character
        {"\xC0\xAF", fffd + fffd},                      // overlong '/'
        {"\xE0\x80\xAF", fffd + fffd + fffd},           // overlong, three bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},           // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        // The CSV path serves here because none of the inputs needs quoting, which leaves the
        // repair as the only change.
        EXPECT_EQ(csv(c.in), c.out) << c.in;
    }
}

TEST(TextEscape, JsonStringsEscapeQuotesBackslashesAndControls) {
    EXPECT_EQ(json("plain"), "\"plain\"");
    EXPECT_EQ(json("q\"b\\s/"), "\"q\\\"b\\\\s/\"");
    EXPECT_EQ(json("t\tn\nr\r"), "\"t\\tn\\nr\\r\"");
    // The byte 0x7F passes through unescaped, unlike the controls below 0x20.
    EXPECT_EQ(json(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
    // The length 7 is given because a bare literal would end at its NUL.
    EXPECT_EQ(json(std::string("nul\0end", 7)), "\"nul\\u0000end\"");
    EXPECT_EQ(json("bad\xFE"), "\"bad" + fffd + "\"");
}

TEST(TextEscape, ArgumentsBecomeUtf8) {
    // Filled one character at a time, so it works whatever the width of ArgChar; the plain cast
    // suits ASCII text only.
    std::basic_string<ArgChar> argument;
    for (const char c : std::string("prog \"a b\"")) {
        argument += static_cast<ArgChar>(c);
    }
    // No length is passed, so the call depends on the terminator that c_str() supplies.
    EXPECT_EQ(built([&argument](TextBuffer& out) { appendArgumentUtf8(out, argument.c_str()); }),
              "prog \"a b\"");
}

}  // namespace
