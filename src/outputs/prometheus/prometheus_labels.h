// The labels of the --prometheus file's series: the --labels list and the target's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text_buffer.h"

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

// The labels every series carries: target="programName", then the items of a checked list as
// name="value", joined by commas, the values escaped. Allocates nothing.
void appendCommonLabels(TextBuffer& out, const char* programName, std::size_t programNameSize,
                        const char* list, std::size_t listSize);

// A part of a text.
struct TextSpan {
    const char* text = nullptr;
    std::size_t size = 0;
};

// The program's name in a command line (UTF-8): its first word without its quotes ("…" or
// '…'), from after its last / or \ on.
TextSpan programNameOf(const char* commandLine, std::size_t size);
