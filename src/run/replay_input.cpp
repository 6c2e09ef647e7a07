// The two passes over a recording's bytes: the file read again or its spool copy, gzip inflated.
#include "run/replay_input.h"

#include <cstring>

#include <zlib.h>

namespace {

// Compressed bytes read at once (the text they inflate to goes straight to the caller's buffer).
constexpr std::size_t packedCapacity = std::size_t{64} * 1024;

}  // namespace

struct Inflation {
    z_stream stream{};
    bool ready = false;        // inflateInit2 succeeded
    bool rawEnded = false;     // the compressed bytes are all read
    bool memberEnded = false;  // the last inflate call finished a gzip member
    std::unique_ptr<unsigned char[]> packed{new unsigned char[packedCapacity]};

    Inflation() = default;
    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;
    ~Inflation() {
        if (ready) {
            inflateEnd(&stream);
        }
    }
};

void InflationDeleter::operator()(Inflation* inflation) const { delete inflation; }

namespace {

// The input's bytes as they are: from the file, copied into the spool in the first pass when the
// file cannot be read again; from the spool in the second pass then.
std::int64_t readRaw(ReplayInput& input, char* buffer, std::size_t capacity) {
    const bool spooled = !input.rereadable;
    if (spooled && input.secondPass && input.spool == 0) {
        return 0;  // the first pass copied nothing
    }
    const std::int64_t read =
        readFileChunk(spooled && input.secondPass ? input.spool : input.file, buffer, capacity);
    if (read < 0) {
        input.fault = InputFault::readFailed;
        return -1;
    }
    if (read > 0 && spooled && !input.secondPass) {
        std::int32_t error = input.spool == 0 ? openSpoolFile(&input.spool) : 0;
        if (error != 0) {
            input.spool = 0;
        } else {
            error = writeSpoolFile(input.spool, buffer, static_cast<std::size_t>(read));
        }
        if (error != 0) {
            input.fault = InputFault::spoolFailed;
            input.code = error;
            return -1;
        }
    }
    return read;
}

// The first bytes of a pass: two at least, or all there are, so that gzip's magic can be told
// even when a pipe hands them over one at a time.
std::int64_t readFirst(ReplayInput& input, char* buffer, std::size_t capacity) {
    std::size_t have = 0;
    while (have < 2 && have < capacity) {
        const std::int64_t read = readRaw(input, buffer + have, capacity - have);
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        have += static_cast<std::size_t>(read);
    }
    return static_cast<std::int64_t>(have);
}

// Takes the first bytes read as compressed ones and sets zlib to inflate gzip members from them.
bool startInflation(ReplayInput& input, const char* first, std::size_t size) {
    if (!input.inflation) {
        input.inflation.reset(new Inflation);
    }
    Inflation& z = *input.inflation;
    if (!z.ready) {
        z.ready = inflateInit2(&z.stream, 16 + MAX_WBITS) == Z_OK;  // 16: gzip's wrapper only
    } else {
        inflateReset(&z.stream);
    }
    if (!z.ready) {
        input.fault = InputFault::damaged;
        return false;
    }
    std::memcpy(z.packed.get(), first, size);
    z.stream.next_in = z.packed.get();
    z.stream.avail_in = static_cast<uInt>(size);
    z.rawEnded = false;
    z.memberEnded = false;
    return true;
}

// Inflates into buffer until some text comes out, the data ends, or it proves damaged.
std::int64_t inflateSome(ReplayInput& input, char* buffer, std::size_t capacity) {
    Inflation& z = *input.inflation;
    const auto room = static_cast<uInt>(capacity);
    z.stream.next_out = reinterpret_cast<Bytef*>(buffer);
    z.stream.avail_out = room;
    while (z.stream.avail_out == room) {
        if (z.stream.avail_in == 0 && !z.rawEnded) {
            const std::int64_t read =
                readRaw(input, reinterpret_cast<char*>(z.packed.get()), packedCapacity);
            if (read < 0) {
                return -1;
            }
            z.rawEnded = read == 0;
            z.stream.next_in = z.packed.get();
            z.stream.avail_in = static_cast<uInt>(read);
        }
        if (z.stream.avail_in == 0 && z.rawEnded) {
            if (!z.memberEnded) {
                input.fault = InputFault::cutCompressed;
            }
            return 0;
        }
        if (z.memberEnded) {
            inflateReset(&z.stream);  // another member follows, as a concatenation of gzip files
            z.memberEnded = false;
        }
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            z.memberEnded = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            input.fault = InputFault::damaged;
            return -1;
        }
    }
    return static_cast<std::int64_t>(room - z.stream.avail_out);
}

}  // namespace

bool namesStandardInput(const ArgChar* path) { return path[0] == '-' && path[1] == 0; }

std::int32_t openReplayInput(const ArgChar* path, ReplayInput& input) {
    closeReplayInput(input);
    input = ReplayInput{};
    const std::int32_t error = namesStandardInput(path) ? openStandardInput(&input.file)
                                                        : openFileForReading(path, &input.file);
    if (error != 0) {
        input.file = 0;
        return error;
    }
    const std::int64_t position = readPosition(input.file);
    input.rereadable = position >= 0;
    input.start = input.rereadable ? static_cast<std::uint64_t>(position) : 0;
    return 0;
}

std::int64_t readReplayText(ReplayInput& input, char* buffer, std::size_t capacity) {
    const std::uint64_t left = input.limit - input.delivered;
    if (left < capacity) {
        capacity = static_cast<std::size_t>(left);
    }
    if (capacity == 0) {
        return 0;
    }
    std::int64_t count = 0;
    if (!input.sniffed) {
        input.sniffed = true;
        // No more than the compressed bytes' buffer takes, in case they are compressed.
        count = readFirst(input, buffer, capacity < packedCapacity ? capacity : packedCapacity);
        if (count >= 2 && static_cast<unsigned char>(buffer[0]) == 0x1F &&
            static_cast<unsigned char>(buffer[1]) == 0x8B) {
            count = startInflation(input, buffer, static_cast<std::size_t>(count))
                        ? inflateSome(input, buffer, capacity)
                        : -1;
        } else if (input.inflation) {
            input.inflation.reset();  // cannot happen unless the file changed between passes
        }
    } else if (input.inflation) {
        count = inflateSome(input, buffer, capacity);
    } else {
        count = readRaw(input, buffer, capacity);
    }
    if (count > 0) {
        input.delivered += static_cast<std::uint64_t>(count);
    }
    return count;
}

std::int32_t rereadReplayInput(ReplayInput& input, std::uint64_t checked) {
    input.secondPass = true;
    input.sniffed = false;
    input.delivered = 0;
    input.limit = checked;
    input.fault = InputFault::none;
    if (!input.rereadable && input.spool == 0) {
        return 0;  // the first pass read nothing: nothing to read again
    }
    return input.rereadable ? seekReadFile(input.file, input.start) : seekReadFile(input.spool, 0);
}

void closeReplayInput(ReplayInput& input) {
    if (input.file != 0) {
        closeReadFile(input.file);
        input.file = 0;
    }
    if (input.spool != 0) {
        closeReadFile(input.spool);
        input.spool = 0;
    }
}
