// Figures and reports that several benchmarks share: medians and percentiles of samples, and the
// console report of benchmarks that run several times and close with the medians of a figure of
// ours beside its anchor's, and of their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vxbench {

// A flag the program sets unless its command line does: it does when one of its flags begins with
// the default's name (what stands before "="), or with one of `alsoGiven`.
struct DefaultFlag {
    DefaultFlag(std::string flag, std::vector<std::string> alsoGiven = {})
        : flag(std::move(flag)), alsoGiven(std::move(alsoGiven)) {}
    std::string flag;
    std::vector<std::string> alsoGiven;
};
// Adds the defaults the command line leaves out at its end, then the null pointer argv ends with;
// returns the count of arguments, for benchmark::Initialize. The added strings live for the process.
int addDefaultFlags(std::vector<char*>& args, const std::vector<DefaultFlag>& defaults);

// Takes "--cpus N" (or "--cpus=N") off the command line and keeps the process to the first N of the
// processors it may run on, as `taskset` would: the figures of a machine that gives the program N
// processors. Call it first in main, before any thread starts. False (a line on stderr) for a
// count that is no number or more than the process has.
bool takeProcessorsFlag(int& argc, char** argv);
// The processors the process could run on that "--cpus" left out (empty without the flag): where a
// benchmark puts what stands for another machine (the desktop).
const std::vector<int>& processorsLeftOut();
// Keeps the calling thread to the processors (none: leaves it); false when the kernel refuses.
bool keepCurrentThreadOn(const std::vector<int>& processors);

// Whether the command line asks for a smoke run: a --benchmark_min_time under a tenth of a second.
bool isSmokeRun(int argc, char** argv);
// The defaults of a benchmark that streams for seconds in each run: five runs (one for a smoke run),
// reported by their aggregates only. As addDefaultFlags.
int addRepeatedRunFlags(std::vector<char*>& args, bool smoke);

// The middle of the values, the mean of the two middle ones when the count is even; 0 for none.
double median(std::vector<double> values);

// The sample at rank p (0..1) of the sorted samples, rounded down, the last at most; 0 for none.
double percentile(std::vector<double> samples, double p);

// The middle run's figure of one field: percentile(..., 0.5) of it over the runs, so the upper
// of the two middle ones when the count is even.
template <class Run>
double medianOfRuns(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    values.reserve(runs.size());
    for (const Run& run : runs) values.push_back(run.*field);
    return percentile(std::move(values), 0.5);
}

// One benchmark's figure of ours and its anchor's over its runs: the medians of both and of their
// ratio in each run, with the lowest and the highest ratio.
struct RatioMedians {
    std::string name;
    size_t runs = 0;
    double ours = 0, anchor = 0, ratio = 0, lowest = 0, highest = 0;
};

// The console's report of repeated runs: the aggregates when a benchmark runs several times, each
// run alone when it runs once. For every run, `pick` may keep a pair of its figures (ours, the
// anchor's) under a name; medians() gives them back by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using Pick = std::function<void(const Run& run, RatioReporter& reporter)>;
    explicit RatioReporter(Pick pick);

    void keep(const std::string& name, double ours, double anchor);
    std::vector<RatioMedians> medians() const;

    void ReportRuns(const std::vector<Run>& runs) override;

private:
    Pick pick_;
    std::map<std::string, std::vector<std::pair<double, double>>> figures_;
};

// The console's report, keeping each benchmark's figures for the closing lines: its counters'
// medians when it runs several times, else its one run's, and the coefficient of variation of each
// counter over the runs (none for a single run). Keyed by the benchmark's name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        std::map<std::string, double> counters;
        std::map<std::string, double> spread;
        bool median = false;
        int64_t runs = 1;
        // 0 for a counter the run did not have.
        double counter(const std::string& name) const;
        double spreadOf(const std::string& name) const;
    };
    explicit MedianReporter(OutputOptions options);

    void ReportRuns(const std::vector<Run>& runs) override;
    const std::map<std::string, Figures>& figures() const { return figures_; }

private:
    std::map<std::string, Figures> figures_;
};

}  // namespace vxbench
