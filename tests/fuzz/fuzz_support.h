// What the fuzz targets share: a failing check that libFuzzer reports as a crash, inputs that
// stretch to lengths beyond the readers' buffers, and a throwaway folder standing in for /proc.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// A property that must hold; when it does not, the input is reported as a crash with the reason.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            (void)std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,   \
                               #condition);                                                \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

// The text a /proc target parses. An input that starts with byte 0xFF is a recipe instead, so that
// small inputs reach texts longer than the readers' buffers: 0xFF, a count byte c, then
// head 0xFE middle 0xFE tail; the text is head, middle repeated 32 * c + 1 times, then tail
// (at most 64 KiB, twice the largest reader buffer). Any other input is the text itself.
inline std::string fuzzText(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size < 2 || data[0] != 0xFF) {
        return std::string(input);
    }
    const std::size_t count = std::size_t{data[1]} * 32 + 1;
    std::string_view rest = input.substr(2);
    const std::size_t first = rest.find('\xFE');
    const std::string_view head = rest.substr(0, first);
    rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
    const std::size_t second = rest.find('\xFE');
    const std::string_view middle = rest.substr(0, second);
    const std::string_view tail =
        second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    constexpr std::size_t limit = 64 * 1024;
    std::string text(head);
    for (std::size_t i = 0; i < count && !middle.empty() && text.size() < limit; ++i) {
        text += middle;
    }
    text += tail;
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

// A folder standing in for /proc, made once per fuzzing process under TMPDIR (scripts/fuzz.sh
// points it to tmpfs where there is one) and removed at exit.
class FixtureFolder {
public:
    FixtureFolder() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvel-fuzz-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~FixtureFolder() {
        nftw(
            path_.c_str(),
            [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const char* path() const { return path_.c_str(); }

    void makeFolder(const std::string& relative) const {
        const std::string full = path_ + "/" + relative;
        if (mkdir(full.c_str(), 0700) != 0 && errno != EEXIST) {
            std::perror("mkdir");
            std::abort();
        }
    }

    // Replaces the file's content in place (the same inode, as a kept descriptor would see it).
    void write(const std::string& relative, const std::string& text) const {
        const std::string full = path_ + "/" + relative;
        const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            FUZZ_CHECK(n > 0);
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }

private:
    std::string path_;
};

// The digits at the start of text as an unsigned number no larger than max; false when there is
// no digit or the number is larger. A plain loop, independent of the readers under test.
inline bool leadingNumber(std::string_view text, std::uint64_t max, std::uint64_t* value,
                          std::size_t* length = nullptr) {
    std::size_t i = 0;
    bool fits = true;
    std::uint64_t number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (number > (max - digit) / 10) {
            fits = false;
        } else if (fits) {
            number = number * 10 + digit;
        }
    }
    if (length != nullptr) {
        *length = i;
    }
    *value = number;
    return i > 0 && fits;
}
