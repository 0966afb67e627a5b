// Memory the process has freed but the allocator still holds.
//
// The allocator keeps freed blocks for reuse, in one pool for each of the threads that allocated
// them. A session's threads (its link, its decoding) free megabytes in pools that later threads
// may never use again, and those pages stay the process's own:
//
//     pf::releaseFreedMemory();   // once a burst of work has ended and its threads have gone
#pragma once

#include <vector>

namespace pf {

// Gives the pages of every freed block back to the system; what is in use is untouched. It walks
// every pool under its lock: call it when nothing busy is under way, not on a hot path.
void releaseFreedMemory();

// False where the allocator gives freed pages back on its own schedule only (the thread
// sanitizer's), so that releaseFreedMemory() does nothing.
bool canReleaseFreedMemory();

// The process's resident memory in MB (0 where it cannot be read).
double residentMB();

// The ids of the threads the process has now, in ascending order (none where they cannot be read).
std::vector<int> processThreadIds();

}  // namespace pf
