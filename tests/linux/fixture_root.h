// A throwaway folder standing in for /proc, for tests of the /proc readers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "system/linux/proc/proc_view.h"
#include "system/system.h"

// A throwaway /proc look-alike. Each fixture gets its own folder, so nothing is shared; view()
// opens the sampler's view of it at first use (the files the view reads at its opening, such as
// swaps, are written before).
struct FixtureRoot {
    std::filesystem::path root;
    std::unique_ptr<ProcView> opened;

    FixtureRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvel-proc-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~FixtureRoot() {
        if (opened) {
            closeProcView(*opened);
        }
        std::filesystem::remove_all(root);
    }
    FixtureRoot(const FixtureRoot&) = delete;
    FixtureRoot& operator=(const FixtureRoot&) = delete;

    ProcView& view() {
        if (!opened) {
            opened = std::make_unique<ProcView>();
            openProcView(*opened, root.c_str());
        }
        return *opened;
    }

    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A process with one thread (its own id) and, when withChildrenList, an empty children list.
    void process(ProcessId id, ProcessId parent, std::uint64_t anonKb, bool withChildrenList,
                 const std::string& name = "prog") const {
        const std::string dir = std::to_string(id);
        write(dir + "/stat",
              dir + " (" + name + ") S " + std::to_string(parent) + " 1 1 0 -1 4194560 0\n");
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
    // A process's statm: the first four figures in pages, as the kernel writes seven.
    void statm(ProcessId id, std::uint64_t size, std::uint64_t resident, std::uint64_t shared,
               std::uint64_t text = 1) const {
        write(std::to_string(id) + "/statm", std::to_string(size) + " " +
                                                 std::to_string(resident) + " " +
                                                 std::to_string(shared) + " " +
                                                 std::to_string(text) + " 0 1 0\n");
    }
    // The swaps file with its heading and, when given, one swap area.
    void swaps(const std::string& area = "") const {
        write("swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + area);
    }
    std::string path() const { return root.string(); }
};
