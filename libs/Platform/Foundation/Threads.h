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
#include <vector>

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
// before threads busy with long work (video decoding) rather than after their slice, and a place
// on the processors set aside for such threads (below), where that work does not run. Its share
// of the processor stays as it is, and threads it starts afterwards do not inherit the slices
// (they do inherit the processors). False when the kernel refuses; kernels that do not know
// slices of this kind accept and ignore them.
bool setCurrentThreadLatencySensitive();

// Keeps the calling thread, and the threads it starts afterwards, off the processors set aside for
// latency-sensitive threads: for threads that run long stretches of work beside the pen (the
// video's decoding and drawing). Where the process may run on 4 processors or more, the last
// quarter of them (at most 2) are set aside; on fewer, none, and this does nothing. Short slices
// alone do not keep the pen from waiting: some kernels place a woken thread on a processor busy
// with such work, though others are idle, and it waits there until that work's slice ends.
// False when the kernel refuses.
bool keepCurrentThreadOffLatencyProcessors();

namespace detail {
// The processors set aside for latency-sensitive threads and the others, of those given in order.
struct ProcessorSplit {
    std::vector<int> others;
    std::vector<int> latency;  // empty: none set aside
};
ProcessorSplit splitProcessors(const std::vector<int>& processors);

// Set by queues around each work item they run; nullptr clears.
void setCurrentQueueLabel(const std::string* label);
}  // namespace detail

}  // namespace pf
