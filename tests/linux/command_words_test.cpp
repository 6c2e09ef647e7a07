// Splitting a command line into words by shell quoting, with no expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/linux/command_words.h"

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> words;  // empty with unbalanced = true for an open quote
    bool unbalanced;
};

std::vector<std::string> split(std::string text, long* count) {
    std::vector<char*> words(text.size() / 2 + 2);
    *count = splitCommandWords(text.data(), words.data(), words.size());
    std::vector<std::string> result;
    for (long i = 0; i < *count; ++i) {
        result.emplace_back(words[static_cast<std::size_t>(i)]);
    }
    return result;
}

TEST(CommandWords, SplitsByShellQuotingWithoutExpansion) {
    const SplitCase cases[] = {
        {"prog", {"prog"}, false},
        {"  prog  a\tb\nc  ", {"prog", "a", "b", "c"}, false},
        {"", {}, false},
        {"   ", {}, false},
        {"echo 'a b'  \"c d\"", {"echo", "a b", "c d"}, false},
        {"a'b'\"c\"d", {"abcd"}, false},
        {"x '' \"\"", {"x", "", ""}, false},
        {"'$HOME' \"$HOME\" $HOME ~ * `id` $(id) >out <in |p ;q &r", 
         {"$HOME", "$HOME", "$HOME", "~", "*", "`id`", "$(id)", ">out", "<in", "|p", ";q", "&r"},
         false},
        {"'a\\b' \"a\\b\" a\\b", {"a\\b", "a\\b", "ab"}, false},
        {"\"\\\\ \\\" \\$ \\` \\n\"", {"\\ \" $ ` \\n"}, false},
        {"a\\ b c\\'d", {"a b", "c'd"}, false},
        {"a\\\nb \"c\\\nd\"", {"ab", "cd"}, false},
        // An unquoted backslash-newline vanishes between words and at either end too, as in a
        // shell: it never makes an empty word.
        {"a \\\n b", {"a", "b"}, false},
        {"a\\\n b", {"a", "b"}, false},
        {"a \\\nb", {"a", "b"}, false},
        {"a b \\\n", {"a", "b"}, false},
        {"a b\\\n", {"a", "b"}, false},
        {"\\\na b", {"a", "b"}, false},
        {"\\\n \\\n\t\\\n", {}, false},
        {"a\\\n\\\nb \\\n\\\n c", {"ab", "c"}, false},
        {"a \\\n'' b", {"a", "", "b"}, false},
        // An unquoted newline separates words as a blank does.
        {"a\nb\n\nc", {"a", "b", "c"}, false},
        {"tail\\", {"tail\\"}, false},
        {"'it''s' \"say \\\"hi\\\"\"", {"its", "say \"hi\""}, false},
        {"C:\\Windows\\app.exe", {"C:Windowsapp.exe"}, false},
        {"'open", {}, true},
        {"\"open", {}, true},
        {"ok \"a\\\"", {}, true},
    };
    for (const SplitCase& c : cases) {
        long count = 0;
        const std::vector<std::string> words = split(c.text, &count);
        if (c.unbalanced) {
            EXPECT_EQ(count, -1) << "text: " << c.text;
        } else {
            EXPECT_EQ(words, c.words) << "text: " << c.text;
        }
    }
}

TEST(CommandWords, WordsLieOneAfterAnotherFromTheStart) {
    // The launch counts the words without storing them, then finds them by walking the text.
    const SplitCase cases[] = {
        {"  prog 'a b' \"\" c\\ d \\\n e\t", {"prog", "a b", "", "c d", "e"}, false},
        {"x", {"x"}, false},
        {"'' ''", {"", ""}, false},
    };
    for (const SplitCase& c : cases) {
        std::string text = c.text;
        const long count = splitCommandWords(text.data(), nullptr, 0);
        std::vector<std::string> words;
        const char* word = text.c_str();
        for (long i = 0; i < count; ++i) {
            words.emplace_back(word);
            word += words.back().size() + 1;
        }
        EXPECT_EQ(words, c.words) << "text: " << c.text;
    }
}

TEST(CommandWords, WordCountBoundHolds) {
    // The densest text: one-character words separated by single blanks.
    std::string text = "a b c d e f g h i";
    std::vector<char*> words(text.size() / 2 + 1);
    EXPECT_EQ(splitCommandWords(text.data(), words.data(), words.size()), 9);
    EXPECT_EQ(std::string(words[8]), "i");
}

}  // namespace
