// The one view of /proc that the tool keeps, behind the Linux layer's walk and memory reads.
#include "system/linux/sampling.h"

namespace {

// The tool's view of /proc, opened at the first sample, after the launch: by then the
// descriptors the tool holds are the ones it samples with.
struct SystemView {
    ProcView view;
    bool opened;
};
SystemView systemView;

}  // namespace

ProcView& systemProcView() {
    if (!systemView.opened) {
        systemView.opened = openProcView(systemView.view, "/proc");
    }
    return systemView.view;
}
