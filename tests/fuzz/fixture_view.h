// The fixture folder and the view of it that the /proc targets read through: one process, "1",
// whose files each input rewrites; opened once for the fuzzing process's life.
#pragma once

#include "fuzz_support.h"
#include "system/linux/proc/proc_view.h"

inline FixtureFolder& fixture() {
    static FixtureFolder folder;
    static const bool made = (folder.makeFolder("1"), true);
    (void)made;
    return folder;
}

// Large, so on the heap, never freed.
inline ProcView& view() {
    static ProcView* const opened = [] {
        auto* made = new ProcView();
        FUZZ_CHECK(openProcView(*made, fixture().path()));
        return made;
    }();
    return *opened;
}
