// The labels of the --prometheus file's series: the target's name and the --labels list.
#pragma once

#include <cstddef>

#include "text/label_list.h"
#include "text/text_buffer.h"

// The labels every series carries: target="programName", then the items of a checked list as
// name="value", joined by commas, the values escaped. Allocates nothing.
void appendCommonLabels(TextBuffer& out, const char* programName, std::size_t programNameSize,
                        const char* list, std::size_t listSize);
