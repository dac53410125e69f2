// The folder scan of an archive of short recordings written by our own writer (2,000, or
// 200 in a quick run, in 20 folders): the first scan into an empty archive beside reading
// the same headers through the companion library alone (counter "ratio"), and a rescan
// with nothing new beside a plain walk of the same tree (counter "ratio").

#include "BenchHours.h"
#include "BenchRatio.h"
#include "archive/ArchiveClientDB.h"
#include "archive/import/UpdateInvList.h"
#include "base/TextCodec.h"
#include "platform/vadazo/VadAzo.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

// Recording i goes into folder i % 20, so 2,000 recordings give 100 per folder and 200 give 10.
constexpr int cFolders = 20;

// Fewer than 24 hours from Hours() selects the quick archive of 200 recordings.
int RecordingCount() {
    return bench::Hours() < 24 ? 200 : 2'000;
}

// Queued calls are dropped: the benchmark waits for the scan thread itself.
class TNoDispatcher : public IMainThreadDispatcher {
public:
    void Post(std::function<void()>) override {}
    bool IsMainThread() const override { return false; }
};

struct TArchiveTree {
    test::TempDir Dir;
    fs::path Root = Dir / "archive";
    std::vector<std::string> Files;

    // Each recording gets its own record id, starting at 1, while patient names repeat every 300
    // and doctors every 7. The header is written before the signal is fed. Files keeps the paths
    // in creation order for the library reference.
    TArchiveTree() {
        const test::TRecordingShape shape{1, 250, esBipolar, 0};
        for (int i = 0; i < RecordingCount(); ++i) {
            const fs::path folder = Root / ("folder" + std::to_string(i % cFolders));
            fs::create_directories(folder);
            const fs::path file = folder / ("rec" + std::to_string(i) + ".zar");
            TBsecRecordFile rec(file, rfmWrite);
            test::StartTestRecording(rec, shape);
            rec.SetRecordId(static_cast<std::uint64_t>(i) + 1);
            rec.PatientInfo().SetName("Patient " + std::to_string(i % 300));
            rec.PatientInfo().SetDoctor("Doctor " + std::to_string(i % 7));
            rec.UpdateHeader();
            test::FeedTestRecording(rec, shape, 500);
            rec.Close();
            Files.push_back(file.string());
        }
    }
};

// The static is built on the first call only, so every benchmark scans the same files.
TArchiveTree& Tree() {
    static TArchiveTree tree;
    return tree;
}

// Start runs the scan on its own thread and WaitFor blocks until it ends, so the caller's clock
// covers the whole scan.
void RunScan(const fs::path& aData) {
    TNoDispatcher dispatcher;
    TUpdateInvListThread scan({Tree().Root.string()}, aData.string(), dispatcher);
    scan.SetExampleRecording({});
    scan.Start();
    scan.WaitFor();
}

// Each file is opened through the companion library, its header record read and the file closed
// again. Summing the first byte keeps the reads from being optimized away.
void BM_LibraryHeaders(benchmark::State& state) {
    const auto& files = Tree().Files;
    for (auto _ : state) {
        bench::TWallClock clock;
        std::int64_t sum = 0;
        for (const std::string& file : files) {
            const std::u16string name = Utf8ToUtf16(file);
            const std::int32_t h = OpenZarFile(name.c_str());
            Bytes rec(TFileInfoRec::cSize, 0);
            GetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size()));
            CloseZarFile(h);
            sum += rec[0];
        }
        benchmark::DoNotOptimize(sum);
        bench::KeepSeconds("headers", clock.Seconds());
    }
    state.counters["recordings"] = static_cast<double>(files.size());
}

// The tree is built before the loop so its creation stays out of the first timed round.
void BM_ScanIntoEmptyArchive(benchmark::State& state) {
    Tree();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round uses a new data folder (empty1, then empty2), so every scan starts from an
        // empty database. Creating and closing the database are left out of the time.
        const fs::path data = Tree().Dir / ("empty" + std::to_string(++round));
        fs::create_directories(data);
        InitializeClientDB(data);
        state.ResumeTiming();
        bench::TWallClock clock;
        RunScan(data);
        const double seconds = clock.Seconds();
        state.PauseTiming();
        FinalizeClientDB();
        state.ResumeTiming();
        // The ratio is set only once a positive header time has been kept: a 0.6 s scan against
        // 0.2 s of headers gives 3.
        if (const double ref = bench::KeptSeconds("headers"); ref > 0)
            state.counters["ratio"] = seconds / ref;
    }
}

void BM_PlainWalk(benchmark::State& state) {
    Tree();
    for (auto _ : state) {
        bench::TWallClock clock;
        std::int64_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(Tree().Root))
            if (entry.path().extension() == ".zar") ++count;
        benchmark::DoNotOptimize(count);
        bench::KeepSeconds("walk", clock.Seconds());
    }
}

// The first scan, outside the loop, fills the database, so every timed scan finds only files it
// already knows.
void BM_RescanNothingNew(benchmark::State& state) {
    const fs::path data = Tree().Dir / "full";
    fs::create_directories(data);
    InitializeClientDB(data);
    RunScan(data);
    for (auto _ : state) {
        bench::TWallClock clock;
        RunScan(data);
        const double seconds = clock.Seconds();
        if (const double ref = bench::KeptSeconds("walk"); ref > 0) state.counters["ratio"] = seconds / ref;
    }
    FinalizeClientDB();
}

// The ratio counters read times kept by benchmarks registered earlier, so the header reading comes
// before the first scan and the plain walk before the rescan.
BENCHMARK(BM_LibraryHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIntoEmptyArchive)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanNothingNew)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
