// The gravity simulation that runs after every touch event, for 1 to 16 bodies:
//   spread      N light bodies far apart: a move event, no merges (the quadratic scan alone);
//   cluster     N bodies landing together in one event: N - 1 merges;
//   one-by-one  N bodies landing one event after another near each other.
// Counters: ns/event (ours), anchor_ns/event, time/anchor (our time over the anchor's), and
// merges/event. The anchor, timed in the same iterations, is the arithmetic floor of one pass:
// the strongest pull on each body from every other, over flat arrays.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Pen/Gravity/TBBody.h"
#include "Pen/Gravity/TBEnviroment.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Scenario { Spread, Cluster, OneByOne };

constexpr double kMergeForce = 500;  // the finger's
constexpr double kMass = 400;        // a contact of radius 20

struct Place {
    double x, y;
};

std::vector<Place> places(Scenario scenario, int n) {
    std::vector<Place> out;
    for (int i = 0; i < n; ++i) {
        if (scenario == Scenario::Spread) {
            out.push_back({100.0 + 200.0 * (i % 4), 100.0 + 200.0 * (i / 4)});
        } else {
            out.push_back({500.0 + 3.0 * (i % 4), 500.0 + 3.0 * (i / 4)});
        }
    }
    return out;
}

// One pass of the attraction step over flat arrays: how many bodies feel a pull above the merge
// force.
int anchorPass(const std::vector<Place>& ps, int n) {
    int pulled = 0;
    for (int i = 0; i < n; ++i) {
        double strongest = 0;
        for (int j = 0; j < n; ++j) {
            if (i == j) continue;
            const double dx = ps[j].x - ps[i].x, dy = ps[j].y - ps[i].y;
            const double d2 = dx * dx + dy * dy;
            const double f = d2 == 0 ? double(FLT_MAX) : kMass * kMass / d2;
            if (f > strongest) strongest = f;
        }
        if (static_cast<float>(strongest) > kMergeForce) ++pulled;
    }
    return pulled;
}

void simulate(benchmark::State& state, Scenario scenario) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<Place> ps = places(scenario, n);
    double oursSeconds = 0, anchorSeconds = 0;
    uint64_t events = 0, merges = 0;
    for (auto _ : state) {
        TBEnviroment env;
        env.setMergeForce(kMergeForce);
        std::vector<TBBody::Ptr> bodies;
        for (int i = 0; i < n; ++i) bodies.push_back(TBBody::bodyWithMass(kMass, {ps[i].x, ps[i].y}, std::to_string(i)));
        double mine = 0, anchor = 0;
        uint64_t iterationEvents = 0;
        if (scenario == Scenario::Spread) {
            for (const auto& b : bodies) env.addBody(b);
            env.simulate();
            const auto t0 = Clock::now();
            env.simulate();
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(anchorPass(ps, n));
            const auto t2 = Clock::now();
            mine = std::chrono::duration<double>(t1 - t0).count();
            anchor = std::chrono::duration<double>(t2 - t1).count();
            iterationEvents = 1;
        } else if (scenario == Scenario::Cluster) {
            const uint64_t before = env.mergeSteps();
            const auto t0 = Clock::now();
            for (const auto& b : bodies) env.addBody(b);
            env.simulate();
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(anchorPass(ps, n));
            const auto t2 = Clock::now();
            merges += env.mergeSteps() - before;
            mine = std::chrono::duration<double>(t1 - t0).count();
            anchor = std::chrono::duration<double>(t2 - t1).count();
            iterationEvents = 1;
        } else {
            const uint64_t before = env.mergeSteps();
            for (int i = 0; i < n; ++i) {
                const auto t0 = Clock::now();
                env.addBody(bodies[i]);
                env.simulate();
                const auto t1 = Clock::now();
                benchmark::DoNotOptimize(anchorPass(ps, i + 1));
                const auto t2 = Clock::now();
                mine += std::chrono::duration<double>(t1 - t0).count();
                anchor += std::chrono::duration<double>(t2 - t1).count();
            }
            merges += env.mergeSteps() - before;
            iterationEvents = static_cast<uint64_t>(n);
        }
        oursSeconds += mine;
        anchorSeconds += anchor;
        events += iterationEvents;
        state.SetIterationTime(mine);
    }
    const double perEvent = 1e9 / static_cast<double>(events);
    state.counters["ns/event"] = oursSeconds * perEvent;
    state.counters["anchor_ns/event"] = anchorSeconds * perEvent;
    state.counters["time/anchor"] = anchorSeconds > 0 ? oursSeconds / anchorSeconds : 0;
    state.counters["merges/event"] = static_cast<double>(merges) / static_cast<double>(events);
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        Scenario scenario;
    } scenarios[] = {{"spread", Scenario::Spread}, {"cluster", Scenario::Cluster}, {"one-by-one", Scenario::OneByOne}};
    for (const auto& s : scenarios) {
        std::string name = "simulate/";
        name += s.name;
        benchmark::RegisterBenchmark(name.c_str(), simulate, s.scenario)
            ->DenseRange(1, 16)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
