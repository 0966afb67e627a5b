/*
 * Helpers for benchmark mains: editing argv (adding default flags, taking off a --cpus count and
 * turning it into the process's processor affinity), sample statistics, and two console reporters
 * that note each run's figures while Google Benchmark reports them. Both argv editors run before
 * benchmark::Initialize reads the flags, and the reporters' figures are complete once
 * RunSpecifiedBenchmarks returns. processorsLeftOut gives what the last successful
 * takeProcessorsFlag stored.
 */
#include "Support/BenchFigures.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>

namespace vxbench {

int addDefaultFlags(std::vector<char*>& args, const std::vector<DefaultFlag>& defaults) {
    // A deque keeps its strings in place as more are appended, so the char pointers handed out by
    // earlier calls stay valid.
    static std::deque<std::string> added;  // argv's strings outlive main's use of them
    const auto given = [&args](std::string_view flag) {
        // argv[0], the program's name, is skipped, and flags match by prefix.
        return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                           [&](const char* a) { return a && std::string_view(a).starts_with(flag); });
    };
    std::vector<char*> missing;
    for (const DefaultFlag& d : defaults) {
        // The name is what stands before '=': --benchmark_repetitions=5 counts as given by any
        // argument beginning --benchmark_repetitions, and a default with no '=' is matched whole.
        bool set = given(std::string_view(d.flag).substr(0, d.flag.find('=')));
        for (const std::string& other : d.alsoGiven) set = set || given(other);
        if (!set) missing.push_back(added.emplace_back(d.flag).data());
    }
    args.insert(args.end(), missing.begin(), missing.end());
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return count;
}

namespace {
std::vector<int> gLeftOut;
}

const std::vector<int>& processorsLeftOut() { return gLeftOut; }

bool keepCurrentThreadOn(const std::vector<int>& processors) {
    if (processors.empty()) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : processors)
        if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

bool takeProcessorsFlag(int& argc, char** argv) {
    std::string count;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        // Both spellings are taken out; when --cpus appears more than once the last count wins,
        // and every other argument slides down in its order.
        if (a == "--cpus" && i + 1 < argc) {
            count = argv[++i];
        } else if (a.starts_with("--cpus=")) {
            count = std::string(a.substr(7));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (count.empty()) return true;
    cpu_set_t allowed, chosen;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    // atoi gives 0 for text that is no number, which the n < 1 test then refuses.
    const int n = std::atoi(count.c_str());
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || n < 1 || n > CPU_COUNT(&allowed)) {
        std::fprintf(stderr, "--cpus %s: the process may run on %d processors\n", count.c_str(), CPU_COUNT(&allowed));
        return false;
    }
    std::string listed, others;
    std::vector<int> leftOut;
    // Allowed processors are taken in ascending order: with 0 to 3 allowed and --cpus 2, 0 and 1
    // are kept and 2 and 3 left out, printed as "Processors: 2 (0,1); left out: 2,3".
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (taken < n) {
            CPU_SET(cpu, &chosen);
            listed += (taken++ ? "," : "") + std::to_string(cpu);
        } else {
            others += (leftOut.empty() ? "" : ",") + std::to_string(cpu);
            leftOut.push_back(cpu);
        }
    }
    if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
        std::perror("--cpus");
        return false;
    }
    // Stored only once the affinity is set, so a failed call leaves the earlier list.
    gLeftOut = std::move(leftOut);
    std::printf("Processors: %d (%s)%s%s\n", n, listed.c_str(), others.empty() ? "" : "; left out: ", others.c_str());
    return true;
}

bool isSmokeRun(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        // 21 is the length of the prefix; the last such flag decides, and atof reads only its
        // leading number.
        if (a.starts_with("--benchmark_min_time=")) smoke = std::atof(std::string(a.substr(21)).c_str()) < 0.1;
    }
    return smoke;
}

int addRepeatedRunFlags(std::vector<char*>& args, bool smoke) {
    return addDefaultFlags(args, {{smoke ? "--benchmark_repetitions=1" : "--benchmark_repetitions=5"},
                                  {"--benchmark_report_aggregates_only=true", {"--benchmark_display_aggregates_only"}}});
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // With 1, 2, 3, 4 the middle index is 2 and the result (2 + 3) / 2 = 2.5; with three values it
    // is the second.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // p times the count is truncated: four samples at p = 0.5 give index 2, the third; p = 1 gives
    // 4, clamped to 3, the last.
    size_t index = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
    return samples[index];
}

RatioReporter::RatioReporter(Pick pick)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None), pick_(std::move(pick)) {}

void RatioReporter::keep(const std::string& name, double ours, double anchor) {
    figures_[name].push_back({ours, anchor});
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration) {
            pick_(run, *this);
            // The single runs of a repeated benchmark are only picked, so the console shows its
            // aggregates; a benchmark run once shows its one run.
            if (run.repetitions > 1) continue;
        }
        shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

std::vector<RatioMedians> RatioReporter::medians() const {
    std::vector<RatioMedians> out;
    for (const auto& [name, runs] : figures_) {
        std::vector<double> ours, anchor, ratios;
        for (const auto& [o, a] : runs) {
            ours.push_back(o);
            anchor.push_back(a);
            // A run whose anchor is zero or negative counts a ratio of 0.
            ratios.push_back(a > 0 ? o / a : 0);
        }
        // Each name has at least one pair, since keep only creates an entry by pushing one, so the
        // lowest and highest ratios exist.
        out.push_back({name, runs.size(), median(ours), median(anchor), median(ratios),
                       *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end())});
    }
    return out;
}

double MedianReporter::Figures::counter(const std::string& name) const {
    const auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
}

double MedianReporter::Figures::spreadOf(const std::string& name) const {
    const auto it = spread.find(name);
    return it == spread.end() ? 0.0 : it->second;
}

MedianReporter::MedianReporter(OutputOptions options) : ConsoleReporter(options) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        Figures& f = figures_[run.run_name.function_name];
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        if (aggregate && run.aggregate_name == "cv") {
            for (const auto& [name, counter] : run.counters) f.spread[name] = counter.value;
            continue;
        }
        const bool median = aggregate && run.aggregate_name == "median";
        // A repeated benchmark's single runs stand only until its median comes.
        if (!median && (aggregate || f.median)) continue;
        // With five repetitions, each single run overwrites the counters in turn, the median
        // aggregate replaces them and sets runs to 5, mean and stddev are passed over, and cv
        // fills spread.
        f.counters.clear();
        for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
        f.median = median;
        f.runs = median ? run.repetitions : 1;
    }
}

}  // namespace vxbench
