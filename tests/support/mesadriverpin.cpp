#include <dlfcn.h>

namespace {

// Mesa's software driver under the virtual display leaks a block of its own when a window picks
// its frame-buffer configuration, and Mesa unloads the driver before the leak check runs, which
// then cannot name the module to match tests/lsan.supp. Loaded here once and never unloaded,
// the driver keeps its name in the leak report. A machine without the driver loses nothing.
const bool DriverPinned = [] {
    return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}();

}  // namespace
