// A folder of a test's own for the contract tests of system.h that run on both OS layers, and the
// system's error codes the contract names on each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

// The error of a path through a missing folder, and of a folder opened as a file to write.
#ifdef _WIN32
constexpr std::int32_t missingFolderError = ERROR_PATH_NOT_FOUND;
constexpr std::int32_t folderAsFileError = ERROR_ACCESS_DENIED;
#else
constexpr std::int32_t missingFolderError = ENOENT;
constexpr std::int32_t folderAsFileError = EISDIR;
#endif

namespace contract {

// A new folder under the system's temporary folder, removed with all it holds at the end. Paths
// are std::filesystem paths, whose c_str() is the ArgChar text system.h takes (char on Linux,
// wchar_t on Windows); names are given and listed as UTF-8.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path();
        do {
            where = temporary / ("quorvel-contract-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(where));
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(where, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return where; }
    std::filesystem::path file(const std::string& name) const {
        return where / std::filesystem::u8path(name);
    }

    // The names in the folder, sorted.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            found.insert(entry.path().filename().u8string());
        }
        return found;
    }

    // A file's bytes, read through a handle of its own; "(missing)" when it cannot be opened.
    std::string contentOf(const std::string& name) const {
        std::ifstream file(this->file(name), std::ios::binary);
        if (!file) {
            return "(missing)";
        }
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }

private:
    std::filesystem::path where;
};

}  // namespace contract
