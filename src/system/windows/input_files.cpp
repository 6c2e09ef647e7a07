// The Windows implementation of reading a file the tool is given (a recording to replay).
#include "system/windows/windows_api.h"

#include "system/system.h"

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    // Shared for everything: the recording may still be written by a run, or moved meanwhile.
    const HANDLE handle = CreateFileW(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return static_cast<std::int32_t>(GetLastError());
    }
    *file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity) {
    constexpr std::size_t largestRead = 1U << 30U;
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer,
                  static_cast<DWORD>(capacity < largestRead ? capacity : largestRead), &read,
                  nullptr)) {
        return -1;
    }
    return read;
}

void closeReadFile(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool isFileRead(const WrittenFile& written, FileHandle file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &information)) {
        return false;
    }
    const std::uint64_t index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
    return (written.volume != 0 || written.index != 0) &&
           written.volume == information.dwVolumeSerialNumber && written.index == index;
}
