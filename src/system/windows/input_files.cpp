// The Windows implementation of reading a file the tool is given (a recording to replay), and of
// the spool that keeps a copy of one that arrives through a pipe.
#include "system/windows/windows_api.h"

#include <cwchar>

#include "system/system.h"
#include "system/windows/random_bits.h"

namespace {

HANDLE asHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::int32_t lastError() { return static_cast<std::int32_t>(GetLastError()); }

}  // namespace

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    // Shared for everything: the recording may still be written by a run, or moved meanwhile.
    // A folder cannot be opened this way (ERROR_ACCESS_DENIED), which is its read error.
    const HANDLE handle = CreateFileW(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    *file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

std::int32_t openStandardInput(FileHandle* file) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return lastError();
    }
    *file = reinterpret_cast<FileHandle>(own);
    return 0;
}

std::int64_t readPosition(FileHandle file) {
    if (GetFileType(asHandle(file)) != FILE_TYPE_DISK) {
        return -1;
    }
    LARGE_INTEGER reached{};
    if (!SetFilePointerEx(asHandle(file), LARGE_INTEGER{}, &reached, FILE_CURRENT)) {
        return -1;
    }
    return reached.QuadPart;
}

std::int32_t seekReadFile(FileHandle file, std::uint64_t offset) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(asHandle(file), distance, nullptr, FILE_BEGIN) ? 0 : lastError();
}

std::int32_t openSpoolFile(FileHandle* file) {
    wchar_t path[MAX_PATH + 40];
    const DWORD folder = GetTempPathW(MAX_PATH + 1, path);
    if (folder == 0 || folder > MAX_PATH) {
        return folder == 0 ? lastError() : ERROR_BUFFER_OVERFLOW;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        (void)std::swprintf(path + folder, 40, L".quorvel-spool-%016llx.tmp",
                            static_cast<unsigned long long>(randomBits()));
        // A new file only, shared with nobody, removed by the system once the handle closes.
        const HANDLE handle =
            CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *file = reinterpret_cast<FileHandle>(handle);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return lastError();
        }
    }
    return ERROR_FILE_EXISTS;
}

std::int32_t writeSpoolFile(FileHandle file, const char* text, std::size_t size) {
    while (size > 0) {
        constexpr std::size_t largestWrite = 1U << 30U;
        const DWORD piece = static_cast<DWORD>(size < largestWrite ? size : largestWrite);
        DWORD written = 0;
        if (!WriteFile(asHandle(file), text, piece, &written, nullptr) || written == 0) {
            return written == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : lastError();
        }
        text += written;
        size -= written;
    }
    return 0;
}

std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity) {
    constexpr std::size_t largestRead = 1U << 30U;
    DWORD read = 0;
    if (!ReadFile(asHandle(file), buffer,
                  static_cast<DWORD>(capacity < largestRead ? capacity : largestRead), &read,
                  nullptr)) {
        // The writer of a pipe closing its end is the pipe's end, not a failure.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return read;
}

void closeReadFile(FileHandle file) { CloseHandle(asHandle(file)); }

bool isFileRead(const WrittenFile& written, FileHandle file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(asHandle(file), &information)) {
        return false;
    }
    const std::uint64_t index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
    return (written.volume != 0 || written.index != 0) &&
           written.volume == information.dwVolumeSerialNumber && written.index == index;
}
