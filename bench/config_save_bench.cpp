// One size rewrite, as the main window's resize handler runs it on the UI thread for every
// resize event. The folder is a fresh temporary one (TMPDIR picks its file system).
#include "config.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "config-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The common case: no file beside the executable, the data-folder file as first start left it.
void BM_SaveWindowGeometry(benchmark::State& state) {
    TempFolder folder;
    const auto paths =
        config::config_paths_for(folder.path() / "app" / "nuvra-shell", folder.path() / "cfg");
    fs::create_directories(folder.path() / "app");
    (void)config::load_config_from(paths); // writes the default file

    double width = 1024.0;
    for (auto _ : state) {
        config::save_window_geometry(paths, width, 768.0);
        width += 0.5;
    }
}
// One call per repetition, so that the median is the median of single calls.
BENCHMARK(BM_SaveWindowGeometry)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1000)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });

} // namespace

BENCHMARK_MAIN();
