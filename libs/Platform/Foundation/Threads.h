// Thread and queue names, for log lines and diagnostics.
//
// A log line names its thread by the thread's name, else the label of the pf queue it runs on,
// else the numeric thread id:
//
//     if (auto n = pf::currentThreadName()) use(*n);
//     else if (auto q = pf::currentQueueLabel()) use(*q);
//     else use(std::to_string(pf::currentThreadId()));
//
// A name once set counts even when empty. A RunLoopThread is named after itself; queue workers are
// not named, so their lines show the queue's label; the main thread has no name until the program
// gives it one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

// Names the calling thread; the kernel's copy (visible in debuggers, top) is cut to 15 bytes.
void setCurrentThreadName(std::string_view name);
// The name given with setCurrentThreadName, or nullopt when never named.
std::optional<std::string> currentThreadName();
// Label of the pf queue whose work item is running on this thread, or nullopt.
std::optional<std::string> currentQueueLabel();
// The kernel's thread id (gettid).
uint64_t currentThreadId();
// True on the process's initial thread, the one that runs pf::mainRunLoop().
bool isMainThread();

// Asks the scheduler to treat the calling thread as one that wakes for short, urgent work (the
// pen's records and their acknowledgements): short time slices, so that when it wakes it runs
// before threads busy with long work (video decoding) rather than after their slice. Its share
// of the processor stays as it is, and threads it starts afterwards do not inherit it. False when
// the kernel refuses; kernels that do not know slices of this kind accept and ignore it.
bool setCurrentThreadLatencySensitive();

namespace detail {
// Set by queues around each work item they run; nullptr clears.
void setCurrentQueueLabel(const std::string* label);
}  // namespace detail

}  // namespace pf
