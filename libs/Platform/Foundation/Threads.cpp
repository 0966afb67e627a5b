#include "Platform/Foundation/Threads.h"

#include "Platform/Foundation/Log.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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

// The processors the process may run on (its initial thread's), what it may use of them, and their
// split, read once.
struct ProcessProcessors {
    std::vector<int> allowed;
    int usable = 1;
    detail::ProcessorSplit split;
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// Where the cgroup2 file system is mounted, as /proc/self/mountinfo says; the usual place else.
std::string cgroup2Mount() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        const size_t dash = line.find(" - cgroup2 ");
        if (dash == std::string::npos) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint) return mountPoint;
    }
    return "/sys/fs/cgroup";
}

const ProcessProcessors& processProcessors() {
    // Never destroyed: a thread that starts while the process ends (a view's render thread, say)
    // still places itself by them.
    static const ProcessProcessors& facts = *new ProcessProcessors([] {
        ProcessProcessors f;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(::getpid(), sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) f.allowed.push_back(cpu);
        const std::optional<int> quota = detail::cgroupQuotaProcessors(cgroup2Mount(), readText("/proc/self/cgroup"));
        f.usable = detail::usableProcessorCount(f.allowed.size(), quota);
        f.split = detail::splitProcessors(f.allowed, static_cast<size_t>(f.usable),
                                          detail::processorCores("/sys/devices/system/cpu", f.allowed));
        return f;
    }());
    return facts;
}

std::string listed(const std::vector<int>& processors) {
    std::string text;
    for (int cpu : processors) text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}
}  // namespace

bool setCurrentThreadLatencySensitive() { return detail::placeCurrentThread(processProcessors().split.latency, true); }

bool setCurrentThreadInteractive() { return detail::placeCurrentThread({}, true); }

namespace {
// The processors the calling thread may run on now, less those set aside: a thread placed on some
// of its own (a simulated desktop's, as a machine apart) stays among them. Where that leaves none
// (a thread started from one on the set-aside processors), all the others. Nothing when none are
// set aside.
std::vector<int> currentThreadOffLatency() {
    const detail::ProcessorSplit& split = processProcessors().split;
    if (split.latency.empty()) return {};
    cpu_set_t current;
    CPU_ZERO(&current);
    if (::sched_getaffinity(0, sizeof current, &current) != 0) return split.others;
    std::vector<int> kept;
    for (int cpu : split.others)
        if (CPU_ISSET(cpu, &current)) kept.push_back(cpu);
    return kept.empty() ? split.others : kept;
}
}  // namespace

bool keepCurrentThreadOffLatencyProcessors() {
    const std::vector<int> processors = currentThreadOffLatency();
    return processors.empty() || detail::placeCurrentThread(processors, false);
}

bool setCurrentThreadAnswering() { return detail::placeCurrentThread(currentThreadOffLatency(), true); }

int usableProcessorCount() { return processProcessors().usable; }

namespace detail {
ProcessorSplit splitProcessors(const std::vector<int>& processors, size_t usable, const std::vector<std::string>& cores) {
    const size_t n = std::min(processors.size(), usable);
    const size_t aside = n >= 4 ? std::min<size_t>(2, n / 4) : 0;
    const bool known = cores.size() == processors.size();
    // From the last processor down, one per core: two hyperthreads of one core share its units,
    // and the pen's threads would wait for each other there.
    std::vector<bool> taken(processors.size(), false);
    std::vector<std::string> usedCores;
    size_t chosen = 0;
    for (size_t i = processors.size(); i-- > 0 && chosen < aside;) {
        if (known) {
            if (std::find(usedCores.begin(), usedCores.end(), cores[i]) != usedCores.end()) continue;
            usedCores.push_back(cores[i]);
        }
        taken[i] = true;
        ++chosen;
    }
    ProcessorSplit split;
    for (size_t i = 0; i < processors.size(); ++i) (taken[i] ? split.latency : split.others).push_back(processors[i]);
    return split;
}

std::vector<std::string> processorCores(const std::string& cpuFolder, const std::vector<int>& processors) {
    std::vector<std::string> cores;
    for (int cpu : processors) {
        std::string siblings = readText(cpuFolder + "/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
        while (!siblings.empty() && std::isspace(static_cast<unsigned char>(siblings.back()))) siblings.pop_back();
        if (siblings.empty()) return {};
        cores.push_back(std::move(siblings));
    }
    return cores;
}

std::optional<int> cgroupQuotaProcessors(const std::string& cgroupRoot, const std::string& selfCgroup) {
    // The unified hierarchy's line is "0::<path>".
    std::istringstream lines(selfCgroup);
    std::string path;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::optional<int> least;
    // Each cgroup above limits the ones below it; a level without the file (the root) limits nothing.
    for (std::string at = path;;) {
        std::istringstream limit(readText(cgroupRoot + (at == "/" ? "" : at) + "/cpu.max"));
        std::string quota;
        long long period = 0;
        if (limit >> quota >> period && quota != "max" && period > 0) {
            char* end = nullptr;
            const long long q = std::strtoll(quota.c_str(), &end, 10);
            if (end && *end == '\0' && q > 0) {
                const long long processors = std::min<long long>((q + period - 1) / period, 1 << 20);
                least = std::min(least.value_or(static_cast<int>(processors)), static_cast<int>(processors));
            }
        }
        if (at == "/") break;
        const size_t slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return least;
}

int usableProcessorCount(size_t allowedProcessors, std::optional<int> quotaProcessors) {
    size_t n = allowedProcessors;
    if (quotaProcessors && *quotaProcessors > 0) n = std::min(n, static_cast<size_t>(*quotaProcessors));
    return static_cast<int>(std::clamp<size_t>(n, 1, 1 << 20));
}

bool placeCurrentThread(const std::vector<int>& processors, bool shortSlices, int (*setAttributes)(void* attributes)) {
    SchedAttributes attributes{};
    if (shortSlices) {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
        if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
        if (attributes.policy != SCHED_OTHER) return false;  // real-time or batch: leave it as it is
        attributes.size = sizeof attributes;
        attributes.flags = kResetOnFork;
        attributes.runtime = kShortSliceNanoseconds;
#else
        return false;
#endif
    }
    // The attributes are asked for after the placement, so a refusal of either leaves both.
    cpu_set_t before;
    CPU_ZERO(&before);
    const bool move = !processors.empty();
    if (move) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : processors)
            if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
        if (::sched_getaffinity(0, sizeof before, &before) != 0 || ::sched_setaffinity(0, sizeof set, &set) != 0) {
            const int error = errno;
            logError(__func__, "Thread %" PRIu64 " stays where it runs: processors %s refused (%s)", currentThreadId(),
                     listed(processors).c_str(), std::strerror(error));
            return false;
        }
    }
    if (shortSlices) {
#if defined(SYS_sched_setattr)
        const long refused =
            setAttributes ? setAttributes(&attributes) : ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#else
        const long refused = -1;
#endif
        if (refused != 0) {
            const int error = errno;
            if (move) ::sched_setaffinity(0, sizeof before, &before);
            logError(__func__, "Thread %" PRIu64 " stays as it was: short slices refused (%s)", currentThreadId(),
                     std::strerror(error));
            return false;
        }
    }
    return true;
}

void setCurrentQueueLabel(const std::string* label) { tQueueLabel = label; }
}  // namespace detail

}  // namespace pf
