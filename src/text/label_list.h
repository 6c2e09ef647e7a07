// The --labels list: its grammar, what it may not name, and its items; and a program's name in a
// command line. Text alone, for the option scan and the --prometheus output alike.
#pragma once

#include <cstddef>
#include <cstdint>

// A part of a text.
struct TextSpan {
    const char* text = nullptr;
    std::size_t size = 0;
};

// What is wrong with a --labels list.
enum class LabelListError : std::uint8_t {
    none,
    notPairs,      // an item that is not name=value with a non-empty value (or an empty list)
    badName,       // a name that is not [a-zA-Z_][a-zA-Z0-9_]*, or that starts with __
    reservedName,  // target, pid or name: labels the tool sets itself
    bucketName,    // le or quantile: the labels of histogram and summary series, which the
                   // format's readers refuse on a gauge
    scrapeName,    // job or instance: the scrape sets them, and renames the file's as exported_*
    repeatedName,  // a name given twice
};

// Checks a --labels list, as UTF-8: name=value items joined by commas. A value is any text
// without a comma. Allocates nothing.
LabelListError checkLabelList(const char* list, std::size_t size);

struct LabelItem {
    TextSpan name;
    TextSpan value;  // text is nullptr when the item has no =
    bool endedAtComma = false;
};

// The item that starts at position (the list's end or a comma ends it); position moves past it.
LabelItem nextItem(const char* list, std::size_t size, std::size_t& position);

// The program's name in a command line (UTF-8): its first word without its quotes ("…" or
// '…'), from after its last / or \ on.
TextSpan programNameOf(const char* commandLine, std::size_t size);
