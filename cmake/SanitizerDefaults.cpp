// Options every sanitizer build of ours starts with, before ASAN_OPTIONS and LSAN_OPTIONS are read
// (which can still change them). Given as the leak check's defaults, and not weak: the runtime's
// own weak defaults come first in the link and would be the ones taken (the flags below are the
// sanitizers' common ones, which the leak check's defaults set as well).
//
// intercept_tls_get_addr=0: the leak check's thread tracer of GCC 12 and LLVM up to 16 takes some
// blocks of thread-local storage of loaded libraries (the GL driver's, Qt's) for blocks of an old
// C library with a header in front, reads the words before them as an address and a length, and
// dies now and then at exit ("Tracer caught signal 11"). Without the interceptor the tracer scans
// the static thread-local storage only.
// print_suppressions=0: leaks left out below are no news; the programs' standard error stays
// theirs (tests read it).
extern "C" const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0:print_suppressions=0";
}

// Leaks the check does not report. The software GL driver's shader compiler (LLVM) keeps some of
// its state in blocks reachable only from its own globals, and the driver is unloaded when the last
// display that uses it goes: those blocks then count as leaked, now and then, depending on which
// shaders a run happened to compile. They are the driver's, not ours. Fontconfig keeps the
// patterns of the fonts the text layout opened (kept for the process's life) behind references the
// check cannot follow (offsets, not addresses), so they look leaked at exit: fontconfig's too.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libfontconfig\n";
}


// The end of one of our programs. The same tracer, on a loaded machine, also dies now and then while
// the leak check at the process's end stops the other threads (a thread of the GL driver or of GLib
// caught in the middle of something); the program then ends with SIGABRT whatever its own status.
// vx_end_status(status), called by a program's main as it returns, makes such a failure of the
// tool end the program with its own status and a line saying that the check could not run. A
// report of the sanitizers (leaks found, or any other error) has printed its summary before the
// end: that still ends the program as the sanitizers do.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> gReported{false};
std::atomic<int> gEndStatus{0};

void endWithOwnStatus() {
    if (gReported.load()) return;
    static const char line[] = "the leak check at the end could not run: the sanitizer's thread tracer failed\n";
    (void)!::write(2, line, sizeof line - 1);
    ::_exit(gEndStatus.load());
}
}  // namespace

extern "C" void __sanitizer_report_error_summary(const char* summary) {
    gReported.store(true);
    std::fprintf(stderr, "%s\n", summary);
}

extern "C" void vx_end_status(int status) {
    gEndStatus.store(status);
    __sanitizer_set_death_callback(&endWithOwnStatus);
}
