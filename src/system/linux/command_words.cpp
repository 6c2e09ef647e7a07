// The in-place command-line splitter used by the Linux launch.
#include "system/linux/command_words.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool escapableInDoubleQuotes(char c) { return c == '\\' || c == '"' || c == '$' || c == '`'; }

// An unquoted backslash-newline is removed before words are told apart, so it is no word itself.
bool isLineContinuation(const char* in) { return in[0] == '\\' && in[1] == '\n'; }

// Where the split reads and where it writes the text back: the write position never passes the
// read position, so the words can be rewritten in place.
struct SplitCursor {
    const char* in;
    char* out;
};

// Copies '...' with the cursor on the opening quote. False when the quote is left open.
bool copySingleQuoted(SplitCursor& at) {
    ++at.in;
    while (*at.in != '\'') {
        if (*at.in == '\0') {
            return false;
        }
        *at.out++ = *at.in++;
    }
    ++at.in;
    return true;
}

// Copies "..." with the cursor on the opening quote, undoing its escapes. False when the quote
// is left open.
bool copyDoubleQuoted(SplitCursor& at) {
    ++at.in;
    while (*at.in != '"') {
        if (*at.in == '\0') {
            return false;
        }
        if (*at.in == '\\' && at.in[1] == '\n') {
            at.in += 2;
        } else if (*at.in == '\\' && escapableInDoubleQuotes(at.in[1])) {
            *at.out++ = at.in[1];
            at.in += 2;
        } else {
            *at.out++ = *at.in++;
        }
    }
    ++at.in;
    return true;
}

// Copies an unquoted backslash and what it escapes, with the cursor on the backslash.
void copyEscaped(SplitCursor& at) {
    if (at.in[1] == '\n') {
        at.in += 2;
    } else if (at.in[1] == '\0') {
        *at.out++ = *at.in++;  // a trailing backslash stands for itself
    } else {
        *at.out++ = at.in[1];
        at.in += 2;
    }
}

// Copies one word's quoted and unquoted parts up to the blank or the end that ends it, leaving
// the cursor there. False when a quote is left open.
bool copyWord(SplitCursor& at) {
    while (*at.in != '\0' && !isBlank(*at.in)) {
        if (*at.in == '\'') {
            if (!copySingleQuoted(at)) {
                return false;
            }
        } else if (*at.in == '"') {
            if (!copyDoubleQuoted(at)) {
                return false;
            }
        } else if (*at.in == '\\') {
            copyEscaped(at);
        } else {
            *at.out++ = *at.in++;
        }
    }
    return true;
}

}  // namespace

long splitCommandWords(char* text, char** words, std::size_t capacity) {
    std::size_t count = 0;
    SplitCursor at{text, text};
    for (;;) {
        while (isBlank(*at.in) || isLineContinuation(at.in)) {
            at.in += isBlank(*at.in) ? 1 : 2;
        }
        if (*at.in == '\0') {
            return static_cast<long>(count);
        }
        char* word = at.out;
        if (!copyWord(at)) {
            return -1;
        }
        // The separator (or the end) is read already, so terminating here never overwrites
        // text that is still to be read, except the blank itself.
        const bool atEnd = *at.in == '\0';
        *at.out++ = '\0';
        if (!atEnd) {
            ++at.in;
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
