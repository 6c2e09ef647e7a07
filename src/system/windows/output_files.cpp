// The files the tool writes, on Windows: rows appended unbuffered and kept whole, files compared by
// identity, and replaced whole through a new file of a random name renamed over the old one.
#include "system/windows/windows_api.h"

#include <cwchar>
#include <memory>

#include "system/system.h"
#include "system/windows/random_bits.h"

namespace {

HANDLE asHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The longest path the wide functions take, and room for a temporary file's name.
constexpr std::size_t longestPath = 32767;
constexpr std::size_t suffixRoom = 32;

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

std::int32_t lastError() { return static_cast<std::int32_t>(GetLastError()); }

// The file's identity (volume and index), 0 and 0 when it has none (a console, a pipe).
void keepIdentity(HANDLE handle, WrittenFile* file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information)) {
        file->volume = information.dwVolumeSerialNumber;
        file->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) |
                      information.nFileIndexLow;
    }
}

// The full path of an open file, links followed (GetFinalPathNameByHandleW, from Vista on), or
// else of the path as given. Allocated with room after it for a temporary file's path.
std::unique_ptr<wchar_t[]> fullPathOf(HANDLE handle, const wchar_t* path) {
    using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    const auto finalPath = reinterpret_cast<FinalPath>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    std::unique_ptr<wchar_t[]> full(new wchar_t[2 * (longestPath + suffixRoom)]);
    DWORD length = finalPath != nullptr ? finalPath(handle, full.get(), longestPath, 0) : 0;
    if (length == 0 || length >= longestPath) {
        length = GetFullPathNameW(path, longestPath, full.get(), nullptr);
    }
    if (length == 0 || length >= longestPath) {
        return nullptr;
    }
    return full;
}

// Makes a new empty file of an unpredictable name in the folder of path, never opening an
// existing one; its path goes to temporary.
HANDLE makeTemporary(const wchar_t* path, wchar_t* temporary) {
    const std::size_t length = std::wcslen(path);
    std::size_t folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') {
        --folder;
    }
    std::wmemcpy(temporary, path, folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        (void)std::swprintf(temporary + folder, suffixRoom, L".quorvel-%016llx.tmp",
                            static_cast<unsigned long long>(randomBits()));
        const HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Whether path names a device (NUL, CON, COM1, \\.\PIPE\...): the full path Windows makes of it
// lies in the device namespace "\\.\". Wine shows such a device as a disk file whose final path
// is the host's device node (Z:\dev\null), so the file's type alone cannot tell.
bool namesDevice(const wchar_t* path) {
    std::unique_ptr<wchar_t[]> full(new wchar_t[longestPath + 1]);
    const DWORD length = GetFullPathNameW(path, longestPath + 1, full.get(), nullptr);
    return length >= 4 && length <= longestPath && std::wcsncmp(full.get(), L"\\\\.\\", 4) == 0;
}

bool movePointer(HANDLE file, std::uint64_t offset, DWORD from, std::uint64_t* position) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER reached{};
    if (!SetFilePointerEx(file, distance, &reached, from)) {
        return false;
    }
    if (position != nullptr) {
        *position = static_cast<std::uint64_t>(reached.QuadPart);
    }
    return true;
}

}  // namespace

std::int32_t openRows(const ArgChar* path, WrittenFile* file) {
    // Opened, or created when missing, never emptied here. Shared for everything, as a file is on
    // Linux: the option scan opens every file it is given before it compares them, and a second
    // open of a file the first refused to share would fail before sameWrittenFile could say that
    // two options name one file. FILE_READ_ATTRIBUTES: the identity is read through this handle.
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    file->created = GetLastError() != ERROR_ALREADY_EXISTS;
    file->handle = reinterpret_cast<FileHandle>(handle);
    file->kind = GetFileType(handle) == FILE_TYPE_DISK && !namesDevice(path) ? FileKind::regular
                                                                             : FileKind::stream;
    keepIdentity(handle, file);
    if (file->kind == FileKind::regular && !movePointer(handle, 0, FILE_END, &file->goodLength)) {
        const std::int32_t error = lastError();
        closeWritten(*file);
        return error;
    }
    return 0;
}

std::int32_t emptyRows(WrittenFile& file) {
    if (file.kind != FileKind::regular) {
        return 0;
    }
    if (!movePointer(asHandle(file.handle), 0, FILE_BEGIN, nullptr) ||
        !SetEndOfFile(asHandle(file.handle))) {
        return lastError();
    }
    file.goodLength = 0;
    return 0;
}

std::int32_t writeRows(WrittenFile& file, const char* text, std::size_t size) {
    const HANDLE handle = asHandle(file.handle);
    if (writeAll(handle, text, size)) {
        if (file.kind == FileKind::regular) {
            movePointer(handle, 0, FILE_CURRENT, &file.goodLength);
        }
        return 0;
    }
    const std::int32_t error = lastError();
    // A part of a row would glue the next row to it: back to the last whole row.
    if (file.kind == FileKind::regular &&
        movePointer(handle, file.goodLength, FILE_BEGIN, nullptr)) {
        SetEndOfFile(handle);
    }
    return error != 0 ? error : ERROR_WRITE_FAULT;
}

std::int32_t openReplaced(const ArgChar* path, WrittenFile* file) {
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, sharing, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        file->created = handle != INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    keepIdentity(handle, file);
    if (GetFileType(handle) != FILE_TYPE_DISK || namesDevice(path)) {
        // A device or a pipe (NUL, CON, \\.\pipe\...): not replaced, not held; the scan refuses it.
        CloseHandle(handle);
        file->kind = FileKind::stream;
        return 0;
    }
    file->name = fullPathOf(handle, path);
    CloseHandle(handle);
    if (!file->name) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // Each replacement makes a file in the folder: tried now, so that a folder that refuses it
    // fails the scan rather than every write of the run.
    wchar_t* const temporary = file->name.get() + longestPath + suffixRoom;
    const HANDLE probe = makeTemporary(file->name.get(), temporary);
    if (probe == INVALID_HANDLE_VALUE) {
        const std::int32_t error = lastError();
        file->name.reset();
        return error;
    }
    CloseHandle(probe);
    DeleteFileW(temporary);
    file->kind = FileKind::regular;
    return 0;
}

std::int32_t replaceWhole(const WrittenFile& file, const char* text, std::size_t size) {
    if (file.kind != FileKind::regular || !file.name) {
        return ERROR_INVALID_HANDLE;
    }
    const wchar_t* const path = file.name.get();
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        // Something else took the name during the run (a folder, a link): left alone.
        return ERROR_FILE_EXISTS;
    }
    wchar_t* const temporary = file.name.get() + longestPath + suffixRoom;
    const HANDLE handle = makeTemporary(path, temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    DWORD error = 0;
    if (!writeAll(handle, text, size) || !FlushFileBuffers(handle)) {
        error = GetLastError();
    }
    CloseHandle(handle);
    // Fails while another program holds the old file open without delete sharing; the next
    // sample, and the end of the run, try again.
    if (error == 0 &&
        !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary);
        return static_cast<std::int32_t>(error);
    }
    return 0;
}

bool sameWrittenFile(const WrittenFile& first, const WrittenFile& second) {
    return (first.volume != 0 || first.index != 0) && first.volume == second.volume &&
           first.index == second.index;
}

bool isStandardOutput(const WrittenFile& file) {
    WrittenFile output;
    keepIdentity(GetStdHandle(STD_OUTPUT_HANDLE), &output);
    return sameWrittenFile(output, file);
}

void closeWritten(WrittenFile& file) {
    if (file.handle != 0) {
        CloseHandle(asHandle(file.handle));
    }
    file.handle = 0;
}
