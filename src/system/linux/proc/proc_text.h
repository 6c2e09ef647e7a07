// Parsers of the /proc texts the sampler reads: status, statm, stat, children lists, comm,
// swaps. Pure: they read text handed to them, make no system call and allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// What the lines of a status text said so far, for a reader that hands the text over line by
// line as it arrives in pieces. The first line of each name decides.
struct StatusLines {
    std::uint64_t anonymous = 0;
    std::uint64_t swapped = 0;
    bool anonymousSeen = false;
    bool swapSeen = false;
    bool anonymousRead = false;
    bool swapRead = false;
    bool nameSeen = false;
    char name[16] = {};  // the Name: line, as far as it fits
};

// Takes one line of a status text, without its '\n'.
void takeStatusLine(StatusLines& lines, const char* line, const char* lineEnd);

// Whether every line a sample needs (the two memory lines) has been taken.
bool statusLinesComplete(const StatusLines& lines);

// RssAnon + VmSwap in bytes; false when neither line was there (a zombie or a kernel thread has
// no memory lines).
bool privateBytesOfStatus(const StatusLines& lines, std::uint64_t* bytes);

// The same over a whole status text.
bool parsePrivateBytes(const char* text, std::size_t size, std::uint64_t* bytes);

// What a statm text says: all in pages.
struct StatmFigures {
    std::uint64_t size;
    std::uint64_t resident;
    std::uint64_t shared;
    std::uint64_t text;
};

// Reads the first four numbers of a statm text; false when they are not all there.
bool parseStatm(const char* text, std::size_t size, StatmFigures* figures);

// Resident minus shared pages in bytes: the anonymous resident memory, RssAnon of status. False
// for a process with no memory (size 0: a zombie, or a kernel thread).
bool privateBytesOfStatm(const StatmFigures& figures, std::uint64_t pageSize, std::uint64_t* bytes);

// The parent id of a "stat" file's text, read after the last ')' so that any command name parses.
bool parseParentId(const char* text, std::size_t size, ProcessId* parentId);

// Whether a "stat" text shows a process that is running on, neither ending (the kernel's
// PF_EXITING flag, set as it starts to exit) nor ended (states Z and X); false when it does not
// parse.
bool parseRunningOn(const char* text, std::size_t size, bool* runningOn);

// Calls visit(context, id) for every decimal id in a space-separated list.
using IdVisitor = void (*)(void* context, ProcessId id);
void parseIdList(const char* text, std::size_t size, IdVisitor visit, void* context);

// Copies a comm text into name (capacity bytes with its '\0'), without the '\n' the kernel ends
// it with; other bytes, newlines included, stay as they are.
void parseCommandName(const char* text, std::size_t size, char* name, std::size_t capacity);

// Whether a /proc/swaps text lists any swap area: more than its heading line.
bool swapsListAnArea(const char* text, std::size_t size);

// The total of threads on the machine from a loadavg text ("0.1 0.2 0.3 2/345 6789"); false when
// it does not parse.
bool parseThreadTotal(const char* text, std::size_t size, std::uint64_t* threads);
