// The main() of the benchmarks that stream for seconds in each run (the pen's and the glass's):
// "--cpus" taken first, the system's log kept quiet, the repeated-run defaults, and the closing
// lines once every run is done.
#pragma once

#include <functional>
#include <vector>

namespace vxbench {

// Runs the program's benchmarks and answers main's exit status. `prepare` learns whether this is a
// smoke run (to shorten its phases) and may take flags of its own off `args` (argv[0] first)
// before Google Benchmark reads them; `report` prints the closing lines after the runs.
int runStreamingBenchmarks(int argc, char** argv, const std::function<void(bool smoke, std::vector<char*>& args)>& prepare,
                           const std::function<void()>& report);

}  // namespace vxbench
