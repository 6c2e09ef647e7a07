// Fuzzes the command-line splitter: bounds, determinism, the capacity contract, a round trip
// through single quotes, and plain blank splitting where the text has no quoting at all.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "system/linux/command_words.h"

namespace {

struct Split {
    long count = 0;
    std::vector<std::string> words;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits a copy of text with room for capacity words, and checks what holds for any split: the
// count is -1 or within the documented bound, and every stored word is a string inside the
// buffer, after the previous one.
Split split(const std::string& text, std::size_t capacity) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<char*> words(capacity + 1, nullptr);
    Split result;
    result.count = splitCommandWords(buffer.data(), words.data(), capacity);
    FUZZ_CHECK(result.count >= -1);
    FUZZ_CHECK(result.count <= static_cast<long>(text.size() / 2 + 1));
    FUZZ_CHECK(words[capacity] == nullptr);  // nothing stored past capacity
    if (result.count < 0) {
        return result;
    }
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    const char* previousEnd = begin;
    const std::size_t stored = std::min(capacity, static_cast<std::size_t>(result.count));
    for (std::size_t i = 0; i < stored; ++i) {
        FUZZ_CHECK(words[i] >= previousEnd && words[i] < end);
        const void* terminator = std::memchr(words[i], '\0', static_cast<std::size_t>(end - words[i]));
        FUZZ_CHECK(terminator != nullptr);
        result.words.emplace_back(words[i]);
        previousEnd = static_cast<const char*>(terminator) + 1;
    }
    return result;
}

// Each word in single quotes, a quote inside as '\'' , joined by blanks: splits back to the words.
std::string quoted(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += text.empty() ? "'" : " '";
        for (const char c : word) {
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        text += '\'';
    }
    return text;
}

std::vector<std::string> blankSplit(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (const char c : text) {
        if (isBlank(c)) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = std::string(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));  // the splitter reads a C string

    const Split full = split(text, text.size() / 2 + 1);
    const Split again = split(text, text.size() / 2 + 1);
    FUZZ_CHECK(full.count == again.count && full.words == again.words);

    const bool hasQuote = text.find_first_of("'\"") != std::string::npos;
    const bool hasQuoting = text.find_first_of("'\"\\") != std::string::npos;
    if (full.count < 0) {
        FUZZ_CHECK(hasQuote);  // only an open quote fails
        return 0;
    }
    FUZZ_CHECK(full.words.size() == static_cast<std::size_t>(full.count));

    // With less room the count stays, and the words that fit are the same.
    const std::size_t room = full.words.size() / 2;
    const Split partial = split(text, room);
    FUZZ_CHECK(partial.count == full.count);
    FUZZ_CHECK(std::equal(partial.words.begin(), partial.words.end(), full.words.begin()));

    // Quoting the words again gives the same words back.
    const Split round = split(quoted(full.words), full.words.size() + 1);
    FUZZ_CHECK(round.count == full.count && round.words == full.words);

    if (!hasQuoting) {
        FUZZ_CHECK(full.words == blankSplit(text));
    }
    // Only "" or '' make an empty word (an unquoted backslash-newline makes none).
    for (const std::string& word : full.words) {
        FUZZ_CHECK(!word.empty() || hasQuote);
    }
    return 0;
}
