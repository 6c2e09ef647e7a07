// A throwaway folder standing in for /proc, for tests of the /proc readers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/system.h"

// A throwaway /proc look-alike. Each fixture gets its own folder, so nothing is shared.
struct FixtureRoot {
    std::filesystem::path root;

    FixtureRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvel-proc-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~FixtureRoot() { std::filesystem::remove_all(root); }

    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A process with one thread (its own id) and, when withChildrenList, an empty children list.
    void process(ProcessId id, ProcessId parent, std::uint64_t anonKb, bool withChildrenList,
                 const std::string& name = "prog") const {
        const std::string dir = std::to_string(id);
        write(dir + "/stat", dir + " (" + name + ") S " + std::to_string(parent) + " 1 1 0 -1\n");
        write(dir + "/status", "Name:\t" + name + "\nRssAnon:\t" + std::to_string(anonKb) +
                                   " kB\nVmSwap:\t0 kB\n");
        if (withChildrenList) {
            children(id, id, "");
        }
    }
    void status(ProcessId id, const std::string& text) const {
        write(std::to_string(id) + "/status", text);
    }
    void children(ProcessId id, ProcessId thread, const std::string& list) const {
        write(std::to_string(id) + "/task/" + std::to_string(thread) + "/children", list);
    }
    std::string path() const { return root.string(); }
};
