// The in-place command-line splitter used by the Linux launch.
#include "system/linux/command_words.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool escapableInDoubleQuotes(char c) { return c == '\\' || c == '"' || c == '$' || c == '`'; }

// An unquoted backslash-newline is removed before words are told apart, so it is no word itself.
bool isLineContinuation(const char* in) { return in[0] == '\\' && in[1] == '\n'; }

}  // namespace

long splitCommandWords(char* text, char** words, std::size_t capacity) {
    std::size_t count = 0;
    const char* in = text;
    char* out = text;  // the write position never passes the read position
    for (;;) {
        while (isBlank(*in) || isLineContinuation(in)) {
            in += isBlank(*in) ? 1 : 2;
        }
        if (*in == '\0') {
            return static_cast<long>(count);
        }
        char* word = out;
        while (*in != '\0' && !isBlank(*in)) {
            if (*in == '\'') {
                ++in;
                while (*in != '\'') {
                    if (*in == '\0') {
                        return -1;
                    }
                    *out++ = *in++;
                }
                ++in;
            } else if (*in == '"') {
                ++in;
                while (*in != '"') {
                    if (*in == '\0') {
                        return -1;
                    }
                    if (*in == '\\' && in[1] == '\n') {
                        in += 2;
                    } else if (*in == '\\' && escapableInDoubleQuotes(in[1])) {
                        *out++ = in[1];
                        in += 2;
                    } else {
                        *out++ = *in++;
                    }
                }
                ++in;
            } else if (*in == '\\') {
                if (in[1] == '\n') {
                    in += 2;
                } else if (in[1] == '\0') {
                    *out++ = *in++;  // a trailing backslash stands for itself
                } else {
                    *out++ = in[1];
                    in += 2;
                }
            } else {
                *out++ = *in++;
            }
        }
        // The separator (or the end) is read already, so terminating here never overwrites
        // text that is still to be read, except the blank itself.
        const bool atEnd = *in == '\0';
        *out++ = '\0';
        if (!atEnd) {
            ++in;
        }
        if (count < capacity) {
            words[count] = word;
        }
        ++count;
        if (atEnd) {
            return static_cast<long>(count);
        }
    }
}
