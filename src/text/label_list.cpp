// The --labels list: its grammar, what it may not name, and its items; and a program's name in a
// command line. Text alone, for the option scan and the --prometheus output alike.
#include "text/label_list.h"

#include <cstring>

namespace {

// Plain ASCII ranges, so neither a locale nor a byte of a multi-byte UTF-8 character can pass as
// part of a name.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

bool isName(TextSpan name) {
    // The size comes first: an empty name, as in "=x", has no first character to read.
    if (name.size == 0 || !isNameStart(name.text[0])) {
        return false;
    }
    for (std::size_t i = 1; i < name.size; ++i) {
        if (!isNameChar(name.text[i])) {
            return false;
        }
    }
    // Names that start with __ are kept for the monitoring system's own use.
    return name.size < 2 || name.text[0] != '_' || name.text[1] != '_';
}

// A span has no terminating zero, so the lengths are compared before the bytes. This also keeps
// "jobs" from matching "job".
bool equals(TextSpan text, const char* word) {
    return text.size == std::strlen(word) && std::memcmp(text.text, word, text.size) == 0;
}

bool sameText(TextSpan a, TextSpan b) {
    return a.size == b.size && std::memcmp(a.text, b.text, a.size) == 0;
}

// Whether an item before position `end` of the list has this name.
bool namedEarlier(const char* list, std::size_t end, TextSpan name) {
    std::size_t position = 0;
    while (position < end) {
        // Parses the list again from its start rather than storing names. The caller passes the
        // checked item's start as end, so the items before it come out whole: for the third item
        // of "a=1,b=2,a=3" end is 8, and the items at 0 and 4 are compared.
        const LabelItem earlier = nextItem(list, end, position);
        if (earlier.name.text != name.text && sameText(earlier.name, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Splits at the first = only, so a value may hold more of them: "a=b=c,d" gives the name a, the
// value b=c, and leaves position at 6, on the d.
LabelItem nextItem(const char* list, std::size_t size, std::size_t& position) {
    const std::size_t start = position;
    // size stands for "no = found", since a real one lies below it.
    std::size_t equals = size;
    while (position < size && list[position] != ',') {
        if (list[position] == '=' && equals == size) {
            equals = position;
        }
        ++position;
    }
    const std::size_t end = position;
    // Tells an item ended by a comma from one ended by the list's end. After "a=1," the caller
    // therefore asks for one more item, which is empty.
    const bool comma = position < size;
    if (comma) {
        ++position;
    }
    // The value keeps its null text here, unlike that of "a=", which is empty but points into the
    // list.
    if (equals >= end) {
        return LabelItem{TextSpan{list + start, end - start}, TextSpan{}, comma};
    }
    return LabelItem{TextSpan{list + start, equals - start},
                     TextSpan{list + equals + 1, end - equals - 1}, comma};
}

LabelListError checkLabelList(const char* list, std::size_t size) {
    std::size_t position = 0;
    LabelItem item;
    // The body runs at least once, so an empty list yields one item without = and is refused as
    // notPairs, as is the empty item after a trailing comma.
    do {
        // nextItem moves position past the item, and namedEarlier needs to know where the item
        // began.
        const std::size_t start = position;
        item = nextItem(list, size, position);
        if (item.value.text == nullptr || item.value.size == 0) {
            return LabelListError::notPairs;
        }
        if (!isName(item.name)) {
            return LabelListError::badName;
        }
        if (equals(item.name, "target") || equals(item.name, "pid") || equals(item.name, "name")) {
            return LabelListError::reservedName;
        }
        if (equals(item.name, "le") || equals(item.name, "quantile")) {
            return LabelListError::bucketName;
        }
        if (equals(item.name, "job") || equals(item.name, "instance")) {
            return LabelListError::scrapeName;
        }
        if (namedEarlier(list, start, item.name)) {
            return LabelListError::repeatedName;
        }
    } while (item.endedAtComma);
    return LabelListError::none;
}

TextSpan programNameOf(const char* commandLine, std::size_t size) {
    std::size_t start = 0;
    while (start < size && (commandLine[start] == ' ' || commandLine[start] == '\t')) {
        ++start;
    }
    std::size_t end = start;
    if (start < size && (commandLine[start] == '"' || commandLine[start] == '\'')) {
        // Steps over the opening quote, so that spaces inside the quotes stay in the word. Without
        // a closing quote the word runs to the end of the text.
        const char quote = commandLine[start++];
        end = start;
        while (end < size && commandLine[end] != quote) {
            ++end;
        }
    } else {
        while (end < size && commandLine[end] != ' ' && commandLine[end] != '\t') {
            ++end;
        }
    }
    // Each separator moves start past itself, so the last one decides: "C:\Tools\app.exe" gives
    // app.exe. A word that ends in a separator gives an empty span.
    for (std::size_t i = start; i < end; ++i) {
        if (commandLine[i] == '/' || commandLine[i] == '\\') {
            start = i + 1;
        }
    }
    return TextSpan{commandLine + start, end - start};
}
