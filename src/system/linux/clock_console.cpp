// The pause, the clocks and standard output on Linux: clock_nanosleep, CLOCK_BOOTTIME and
// CLOCK_REALTIME, write(2).
#include "system/system.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

std::int64_t millisecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void pauseMilliseconds(std::uint64_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000U),
                       static_cast<long>(milliseconds % 1000U) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

std::int64_t clockSeconds() {
    // Counts time spent suspended, as a wall clock does, but never jumps with the system time.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

std::int64_t clockMilliseconds() {
    // The clock of clockSeconds: it counts time suspended but never jumps with the system time.
    return millisecondsOf(CLOCK_BOOTTIME);
}

std::int64_t calendarMilliseconds() { return millisecondsOf(CLOCK_REALTIME); }

void writeOutput(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere to report it: standard output is the only channel
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeArgument(const ArgChar* text) { writeOutput(text, std::strlen(text)); }
