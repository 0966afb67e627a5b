/*
 * Runs a streaming benchmark program in a fixed order: the processors flag is taken before
 * anything else reads argv, logging is silenced, `prepare` edits a copy of the arguments, and only
 * then does Google Benchmark parse and run them.
 */
#include "Support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <string_view>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Support/BenchFigures.h"

namespace vxbench {

int runStreamingBenchmarks(int argc, char** argv, const std::function<void(bool smoke, std::vector<char*>& args)>& prepare,
                           const std::function<void()>& report) {
    if (!takeProcessorsFlag(argc, argv)) return 2;
    TBLogManager::setSharedManager(nullptr);
    TBLogManager::setConsoleSink([](std::string_view) {});
    std::vector<char*> args(argv, argv + argc);
    const bool smoke = isSmokeRun(argc, argv);
    if (prepare) prepare(smoke, args);
    // Initialize reads this count rather than argc, since flags may have been added to or taken
    // off `args`.
    int count = addRepeatedRunFlags(args, smoke);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (report) report();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vxbench
