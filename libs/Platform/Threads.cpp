/*
 * Stores a thread's name and queue label in thread-local slots and reads the thread's kernel id.
 * The full name is kept for currentThreadName(), while only its first 15 bytes are passed to
 * pthread_setname_np.
 */
#include "Platform/Threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pf {

namespace {
thread_local std::optional<std::string> tName;
// This slot only points at the label and does not own it, so the string must outlive the thread's
// use of it until it is reset.
thread_local const std::string* tQueueLabel = nullptr;
}  // namespace

void setCurrentThreadName(std::string_view name) {
    tName = std::string(name);
    std::string kernel(name.substr(0, 15));  // the kernel keeps 15 bytes and a NUL
    pthread_setname_np(pthread_self(), kernel.c_str());
}

std::optional<std::string> currentThreadName() { return tName; }

std::optional<std::string> currentQueueLabel() {
    if (!tQueueLabel) return std::nullopt;
    return *tQueueLabel;
}

uint64_t currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

// On Linux the main thread's kernel id equals the process id, so this comparison picks out that
// thread alone.
bool isMainThread() { return currentThreadId() == static_cast<uint64_t>(::getpid()); }

namespace detail {
void setCurrentQueueLabel(const std::string* label) { tQueueLabel = label; }
}  // namespace detail

}  // namespace pf
