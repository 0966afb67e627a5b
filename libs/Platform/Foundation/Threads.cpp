#include "Platform/Foundation/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace pf {

namespace {
thread_local std::optional<std::string> tName;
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

bool isMainThread() { return currentThreadId() == static_cast<uint64_t>(::getpid()); }

namespace {
// The kernel's scheduling attributes (sched_setattr(2)), as its interface lays them out.
struct SchedAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;  // for the fair policy: the slice asked for, in nanoseconds
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};
// The shortest slice the kernel grants.
constexpr uint64_t kShortSliceNanoseconds = 100'000;
// Threads this one starts get the kernel's usual attributes: a worker started from here (the
// decoder's, say) would otherwise share the short slices and wake ahead of the pen as well.
constexpr uint64_t kResetOnFork = 0x01;

// The processors the process may run on (its initial thread's), split once.
const detail::ProcessorSplit& processorSplit() {
    static const detail::ProcessorSplit split = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        std::vector<int> processors;
        if (::sched_getaffinity(::getpid(), sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
        return detail::splitProcessors(processors);
    }();
    return split;
}

bool runOn(const std::vector<int>& processors) {
    if (processors.empty()) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : processors) CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}
}  // namespace

bool setCurrentThreadLatencySensitive() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    SchedAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
    if (attributes.policy != SCHED_OTHER) return false;  // real-time or batch: leave it as it is
    attributes.size = sizeof attributes;
    attributes.flags = kResetOnFork;
    attributes.runtime = kShortSliceNanoseconds;
    const detail::ProcessorSplit& split = processorSplit();
    const bool placed = split.latency.empty() || runOn(split.latency);
    return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0 && placed;
#else
    return false;
#endif
}

bool keepCurrentThreadOffLatencyProcessors() {
    const detail::ProcessorSplit& split = processorSplit();
    return split.latency.empty() || runOn(split.others);
}

namespace detail {
ProcessorSplit splitProcessors(const std::vector<int>& processors) {
    ProcessorSplit split;
    const size_t aside = processors.size() >= 4 ? std::min<size_t>(2, processors.size() / 4) : 0;
    split.others.assign(processors.begin(), processors.end() - static_cast<std::ptrdiff_t>(aside));
    split.latency.assign(processors.end() - static_cast<std::ptrdiff_t>(aside), processors.end());
    return split;
}

void setCurrentQueueLabel(const std::string* label) { tQueueLabel = label; }
}  // namespace detail

}  // namespace pf
