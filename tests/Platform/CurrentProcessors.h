// The processors the calling thread may run on, for tests of where threads are placed.
#pragma once

#include <sched.h>

#include <vector>

namespace vxtest {

inline std::vector<int> currentProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    return processors;
}

}  // namespace vxtest
