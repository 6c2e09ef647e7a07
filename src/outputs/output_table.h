// The outputs a run can write, as one table: each kind of file names its option, whether it
// takes rows or is replaced whole, whether it needs process names, and its start, sample and
// finish functions. The option scan, the file checks, the opening and the recorder read it.
// Adding an output is one new file (its state and its functions) and one row in
// output_table.cpp.
#pragma once

#include <cstddef>

#include "outputs/output_type.h"
#include "settings/settings.h"

// Every output, in the order the option scan tests them (after --version; see options.cpp).
extern const OutputType outputTypes[];
extern const std::size_t outputTypeCount;

// The output of option ("--prometheus"), or nullptr.
const OutputType* findOutputType(const char* option);

// Where settings keep each output's path: at the output's place in the table.
inline const ArgChar* outputPathOf(const RunSettings& settings, const OutputType& type) {
    return settings.outputPaths[&type - outputTypes];
}
