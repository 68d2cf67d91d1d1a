// installAssets with its read-back reaching the storage: the sample disc (a few
// hundred small files, where the cost per file shows) and, when
// GRAVIK_BENCH_FULL_IMAGE names the full-size sample disc, the whole 1.46 GB.
// Installs go to GRAVIK_BENCH_FOLDER (default: the system's temporary folder), which
// should be on the storage to be measured.

#include "disc/assets.h"
#include "disc/disc_image.h"
#include "launcher/disc_console.h"
#include "tools/sample_disc.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

fs::path benchFolder()
{
    const char* folder = std::getenv("GRAVIK_BENCH_FOLDER");
    return folder && *folder ? fs::path(folder) : fs::temp_directory_path() / "gravik-install-bench";
}

// The progress line would garble the report: standard output goes to /dev/null
// while an install runs.
bool installQuietly(const fs::path& image, const fs::path& folder, std::string& error)
{
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
    gravik::DiscImage opened;
    const bool installed = opened.open(image, error) &&
                           gravik::installAssets(opened, folder, error, gravik::consoleAssetsProgress({}));
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return installed;
}

void runInstalls(benchmark::State& state, const fs::path& image, std::uint64_t files)
{
    const fs::path folder = benchFolder() / "install";
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        if (!installQuietly(image, folder, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        bytes += fs::file_size(image);
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(files * state.iterations()));
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void installSampleDisc(benchmark::State& state)
{
    const fs::path image = benchFolder() / "sample-usa.iso";
    fs::create_directories(benchFolder());
    std::string error;
    if (!gravik::sample::writeDiscImage(gravik::sample::sampleDisc(gravik::sample::Region::Usa), image, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    runInstalls(state, image, gravik::sample::sampleTree(gravik::sample::Region::Usa).files.size());
    fs::remove(image);
}

void installFullSizeDisc(benchmark::State& state)
{
    const char* image = std::getenv("GRAVIK_BENCH_FULL_IMAGE");
    if (!image || !*image) {
        state.SkipWithError("set GRAVIK_BENCH_FULL_IMAGE to the full-size sample disc");
        return;
    }
    runInstalls(state, image, gravik::sample::sampleTree(gravik::sample::Region::Usa, true).files.size());
}

BENCHMARK(installSampleDisc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(installFullSizeDisc)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
