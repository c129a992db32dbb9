// One access decision of the command bridge, as it runs for every page call: a command granted
// to both capabilities (eight entries) from a remote tab page, against the compiled table.
#include "framework/acl.hpp"
#include "framework/context.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const framework::Authority& authority() {
    static const framework::Context context = run::inner();
    return context.authority;
}

void decide(benchmark::State& state, framework::CallSite site, const char* command) {
    const auto& access = authority();
    for (auto _ : state)
        benchmark::DoNotOptimize(access.admits(command, site));
}

// The last of the eight entries matches: the worst case of an admitted call.
void BM_RemoteErpPageAdmitted(benchmark::State& state) {
    decide(state, {"tab-2f1c", "main", "https://www.nuvra-erp.example/app/dashboard?x=1", false},
           "event:listen");
}
// No entry matches: every remote pattern is tried.
void BM_RemoteOtherPageRefused(benchmark::State& state) {
    decide(state, {"tab-2f1c", "main", "https://elsewhere.example/app/dashboard", false},
           "event:listen");
}
// The first call from each page: a URL not seen before, so every pattern parses it anew.
void BM_RemotePageFirstCall(benchmark::State& state) {
    const auto& access = authority();
    std::vector<framework::CallSite> sites;
    for (int i = 0; i < 64; ++i)
        sites.push_back({"tab-2f1c", "main",
                         "https://www.nuvra-erp.example/app/dashboard?page=" + std::to_string(i),
                         false});
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(access.admits("event:listen", sites[next]));
        next = (next + 1) % sites.size();
    }
}
void BM_ChromePageAdmitted(benchmark::State& state) {
    decide(state, {"main", "main", "app://localhost/index.html", true}, "event:listen");
}

BENCHMARK(BM_RemoteErpPageAdmitted)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RemoteOtherPageRefused)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RemotePageFirstCall)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ChromePageAdmitted)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    (void)authority(); // the table is built once, before any decision
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
