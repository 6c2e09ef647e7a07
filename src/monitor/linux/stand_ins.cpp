// A simple Linux processNameOf that reads the name at each call, until the cached one replaces it.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "monitor/proc_files.h"
#include "monitor/system.h"

namespace {

// The last name read; valid until the next call.
struct NameBuffer {
    char text[64];
};

NameBuffer& lastName() {
    static NameBuffer name;
    return name;
}

}  // namespace

const char* processNameOf(ProcessId id) {
    // Reads /proc/ID/comm at each call (a cost per process per sample that the cached version
    // does not have).
    char path[32];
    (void)std::snprintf(path, sizeof path, "/proc/%u/comm", static_cast<unsigned>(id));
    NameBuffer& name = lastName();
    const long size = readWholeFile(path, name.text, sizeof name.text - 1);
    if (size <= 0) {
        name.text[0] = '\0';
        return name.text;
    }
    // The kernel ends the name with a line break; a name may hold one of its own.
    const auto end = static_cast<std::size_t>(size);
    name.text[name.text[end - 1] == '\n' ? end - 1 : end] = '\0';
    return name.text;
}
