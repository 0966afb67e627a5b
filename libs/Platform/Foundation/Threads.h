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

// For the thread that takes the person's pen and touches and sends the pen's records (the main
// thread): the short slices of a latency-sensitive thread, so that it is not held up behind long
// work each time it wakes, but no move to the set-aside processors, since it also draws. Threads it
// starts afterwards do not inherit the slices. False when the kernel refuses.
bool setCurrentThreadInteractive();

// Keeps the calling thread, and the threads it starts afterwards, off the processors set aside for
// latency-sensitive threads: for threads that run long stretches of work beside the pen (the
// video's decoding and drawing). Where the process may use 4 processors or more (usableProcessorCount),
// a quarter of them (at most 2, the last ones, never two hyperthreads of one core) are set aside; on
// fewer, none, and this does nothing. Short slices alone do not keep the pen from waiting: some
// kernels place a woken thread on a processor busy with such work, though others are idle, and it
// waits there until that work's slice ends. False when the kernel refuses.
bool keepCurrentThreadOffLatencyProcessors();

// For a thread that answers the pen's records at once but carries long work too (the simulated
// desktop's datagram end, which also sends the video): the short slices of
// setCurrentThreadInteractive, off the set-aside processors as keepCurrentThreadOffLatencyProcessors.
// False when the kernel refuses.
//
// These calls change all they change or nothing: a refusal leaves the thread as it was, with one
// error line.
bool setCurrentThreadAnswering();

// How many processors this process may use: those its affinity allows (taskset, a container's
// cpuset), fewer where its cgroup's CPU quota grants less time (cpu.max, quota over period rounded
// up, of its cgroup and every one above it), at least 1. Whatever sizes a pool of busy threads from
// the machine takes it from here. Read once, at the first call.
int usableProcessorCount();

namespace detail {
// The processors set aside for latency-sensitive threads and the others, of those given in order.
struct ProcessorSplit {
    std::vector<int> others;
    std::vector<int> latency;  // empty: none set aside
};
// `usable`: the processors' worth of time the process gets (its quota; at most processors.size()
// counts). `cores`: for each processor, what names its core (hyperthreads of one core share it);
// empty where the topology is unknown.
ProcessorSplit splitProcessors(const std::vector<int>& processors, size_t usable,
                               const std::vector<std::string>& cores = {});
// For each processor, its core as `cpuFolder` (the kernel's /sys/devices/system/cpu) tells it: its
// list of hyperthread siblings. Empty when the folder does not tell for every processor.
std::vector<std::string> processorCores(const std::string& cpuFolder, const std::vector<int>& processors);

// The processors' worth of time the cgroup v2 quota grants the process: quota over period rounded
// up, the least of its cgroup's and each one's above it, read from `cgroupRoot` (where the cgroup2
// file system is mounted) and `selfCgroup` (the text of /proc/self/cgroup). nullopt: no quota.
std::optional<int> cgroupQuotaProcessors(const std::string& cgroupRoot, const std::string& selfCgroup);
// The count from the processors the affinity allows and the quota: the smaller, at least 1.
int usableProcessorCount(size_t allowedProcessors, std::optional<int> quotaProcessors);

// Runs the calling thread on `processors` (none: where it runs now) and, with `shortSlices`, gives
// it the short slices of a latency-sensitive thread: both or neither; a refusal leaves the thread
// as it was and writes one error line. `setAttributes` stands in for the kernel's sched_setattr
// (tests make it refuse); nullptr: the kernel's.
bool placeCurrentThread(const std::vector<int>& processors, bool shortSlices,
                        int (*setAttributes)(void* attributes) = nullptr);

// Set by queues around each work item they run; nullptr clears.
void setCurrentQueueLabel(const std::string* label);
}  // namespace detail

}  // namespace pf
