// The files the tool writes, on Windows: created or emptied, appended to unbuffered, compared by
// file identity, and replaced whole through a new file renamed over the old one.
#include "system/windows/windows_api.h"

#include <cwchar>

#include "system/system.h"

namespace {

HANDLE asHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The longest path the wide functions take, with room for the temporary name's suffix.
constexpr std::size_t longestPath = 32767;
constexpr std::size_t suffixRoom = 32;

// The temporary file's path beside the replaced one, built without allocating; kept here rather
// than on the stack for its size. The tool has a single thread.
struct ReplaceRecord {
    wchar_t temporaryPath[longestPath + suffixRoom] = {};
};
ReplaceRecord replaceRecord;

bool writeAll(HANDLE file, const char* text, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a DWORD count; a larger text goes in pieces.
        constexpr std::size_t largestWrite = 1U << 30U;
        const DWORD piece = static_cast<DWORD>(size < largestWrite ? size : largestWrite);
        DWORD written = 0;
        if (!WriteFile(file, text, piece, &written, nullptr) || written == 0) {
            return false;
        }
        text += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::int32_t createFile(const ArgChar* path, FileHandle* file) {
    // Shared for everything, as a file is on Linux: the option scan opens each file it is given
    // before it compares them, and a second open of a file the first refused to share would
    // fail before sameFile could say that the two options name one file. Others may delete or
    // rename it while the run goes on.
    // FILE_READ_ATTRIBUTES: sameFile reads the file's identity through this handle.
    const HANDLE handle =
        CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return static_cast<std::int32_t>(GetLastError());
    }
    *file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

bool writeFile(FileHandle file, const char* text, std::size_t size) {
    return file != 0 && writeAll(asHandle(file), text, size);
}

void closeFile(FileHandle file) {
    if (file != 0) {
        CloseHandle(asHandle(file));
    }
}

bool sameFile(FileHandle first, FileHandle second) {
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    if (first == 0 || second == 0 || !GetFileInformationByHandle(asHandle(first), &one) ||
        !GetFileInformationByHandle(asHandle(second), &other)) {
        return false;
    }
    // A file's identity: its volume and its index there, however the path was spelt (case,
    // short names, relative paths, links to it).
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

std::int32_t replaceFile(const ArgChar* path, const char* text, std::size_t size) {
    // The new content goes to "PATH.ID.tmp" beside it (the tool's process id, so that two runs
    // do not share one), reaches the disk, then takes the path's place in one rename.
    const std::size_t length = std::wcslen(path);
    if (length == 0 || length > longestPath) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    wchar_t* const temporary = replaceRecord.temporaryPath;
    std::wmemcpy(temporary, path, length);
    std::swprintf(temporary + length, suffixRoom, L".%lu.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()));

    const HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<std::int32_t>(GetLastError());
    }
    DWORD error = 0;
    if (!writeAll(file, text, size) || !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    CloseHandle(file);
    if (error == 0 &&
        !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Also when a reader holds the old file open.
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary);
        return static_cast<std::int32_t>(error);
    }
    return 0;
}
