// Splitting of a command line into program and arguments by POSIX shell quoting, with no
// expansion of any kind.
#pragma once

#include <cstddef>

// Splits text in place into words: unquoted blanks (space, tab, newline) separate words; '...'
// keeps everything literally; in "..." a backslash escapes only \ " $ ` and a newline; outside
// quotes a backslash takes the next character literally, and a backslash-newline pair vanishes
// wherever it stands, so that between words or at either end it makes no word.
// Quoted and unquoted parts next to each other make one word. Stores up to capacity pointers
// into text in words and returns the number of words, or -1 when a quote is left open.
// The words lie one after another from the start of text, each ended by a NUL, so that a caller
// may count them first (capacity 0, words may be null) and then find them by walking the text.
// A text of n characters has at most n / 2 + 1 words.
long splitCommandWords(char* text, char** words, std::size_t capacity);
