// Runs every benchmark, then prints one line per goal with the measured
// figure beside it.

#include "BenchServer.h"
#include "Goals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <unistd.h>

namespace zel::bench {

extern BenchServer* server;
extern std::string requestFile;
double repeatedDownloadPeak(std::uint16_t port, std::uint64_t size, int count);
void releaseSharedConnection();

namespace {

/// The console report, keeping the figures of every run for the summary.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::map<std::string, double> counters;
            for (const auto& [name, counter] : run.counters)
                counters[name] = counter.value;
            counters["real_seconds_per_iteration"] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            record(run.benchmark_name(), counters);
        }
    }
};

} // namespace

} // namespace zel::bench

int main(int argc, char** argv)
{
    using namespace zel::bench;
    // A process of its own for one memory figure: port, model size, count.
    if (argc == 5 && std::string(argv[1]) == "--repeated-download") {
        std::printf("%f\n", repeatedDownloadPeak(static_cast<std::uint16_t>(std::stoi(argv[2])),
                                                 std::stoull(argv[3]), std::stoi(argv[4])));
        return 0;
    }
    // The server is forked before this process starts any thread.
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
    char* directory = mkdtemp(pattern.data());
    if (!directory)
        return 1;
    requestFile = std::string(directory) + "/request";
    BenchServer benchServer(requestFile);
    server = &benchServer;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    releaseSharedConnection();
    benchmark::Shutdown();
    printGoals(figures());
    std::filesystem::remove_all(directory);
    return 0;
}
