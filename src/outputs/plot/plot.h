// The picture of a run: its total, its largest processes and the growth line, as an SVG document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outputs/plot/plot_axes.h"
#include "outputs/plot/plot_input.h"

// Storage that always holds the document: whatever the run, it has at most 10 lines of at most
// 1,744 points each (two per pixel column), bounded coordinates and bounded labels, which is below
// 300 KiB.
constexpr std::size_t plotDocumentLimit = std::size_t{1024} * 1024;

// Writes the SVG document into out, at most capacity bytes. Returns its size, or 0 when it did not
// fit. Allocates nothing (its scratch, about 40 KiB, is on the stack) and makes no system call.
std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity);
// The same, and where the document's plot area lies and what it shows (when frame is not null),
// so that a drawn point can be read back as a time and a byte count.
std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity, PlotFrame* frame);
