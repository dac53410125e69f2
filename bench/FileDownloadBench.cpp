// File download from a simulated recorder that answers at once: the portion download
// (8,192-byte portions, one exchange each) through the whole engine and the simulated
// port, in MB/s of file bytes delivered to the file-data event (the counter "MB", per
// second); and the same file copied through a recorder file stream in 61,440-byte reads,
// as the investigation reader does.
//
// The stream's copy of 64 MiB is compared with the plain download of the same 64 MiB on
// the same rig, the two taken in turns (the download, then the copy; one turn per
// iteration, only the copy in the benchmark's time). Each turn gives the copy's speed as
// a share of the download's (the download's time over the copy's); "download_ratio_median"
// is the median of the turns, "download_ratio_min" and "download_ratio_max" their spread,
// and "download_ratio_goal" the least the median should be.

#include "BenchRatio.h"
#include "base/Debug.h"
#include "link/QebCom.h"
#include "link/QebFileStream.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/TestDispatcher.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace kestrova;

// A communicator talking to a simulated recorder that holds one file of the given size.
struct TDownloadRig {
    explicit TDownloadRig(std::size_t aSize) {
        Bytes file(aSize);
        for (std::size_t i = 0; i < aSize; ++i)
            file[i] = static_cast<std::uint8_t>(i * 31 + 7);
        recorder.SetFiles({{"BENCH.ZAR", std::move(file)}});
        recorder.Attach(port);
        sim::ConnectPort(port, com);
        port.Open();
    }
    ~TDownloadRig() { port.Stop(); }

    // Silent while the rig exists; the first member, so the last to go.
    struct TQuiet {
        TDebugSink previous = SetDebugSink([](std::string_view) {});
        ~TQuiet() { SetDebugSink(previous); }
    } quiet;
    test::TTestDispatcher dispatcher;
    sim::TSimRecorder recorder;
    sim::TSimPort port{dispatcher};
    TQEBCommunicator com{dispatcher};
};

void CountMegabytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The copy is meant to keep up with the raw download.
constexpr double cDownloadRatioGoal = 0.8;

// Counts the bytes the raw download delivers to the file-data event.
class TDownloadCounter {
public:
    explicit TDownloadCounter(TDownloadRig& aRig) : fRig(aRig) {
        fRig.com.SetOnFileDataEvent([this](TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t count) {
            std::lock_guard guard(fLock);
            fReceived += count;
            // Only the last portion wakes the waiter, as a caller of the raw download would.
            if (fReceived >= fTarget) fDone.notify_all();
        });
    }
    ~TDownloadCounter() { fRig.com.SetOnFileDataEvent(nullptr); }

    // Downloads the rig's file whole and returns once its last byte was delivered.
    void Download(std::int64_t aSize) {
        {
            std::lock_guard guard(fLock);
            fReceived = 0;
            fTarget = aSize;
        }
        fRig.com.GetFilePortion("BENCH.ZAR", 0, aSize);
        std::unique_lock guard(fLock);
        fDone.wait(guard, [&] { return fReceived >= aSize; });
    }

private:
    TDownloadRig& fRig;
    std::mutex fLock;
    std::condition_variable fDone;
    std::int64_t fReceived = 0;
    std::int64_t fTarget = 0;
};

void BM_FileDownload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    {
        TDownloadRig rig(size);
        TDownloadCounter counter(rig);
        for (auto _ : state)
            counter.Download(static_cast<std::int64_t>(size));
    }
    CountMegabytes(state, size);
}
BENCHMARK(BM_FileDownload)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FileStreamCopy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    bench::TTurns turns;
    {
        TDownloadRig rig(size);
        Bytes block(61440);
        TDownloadCounter counter(rig);
        for (auto _ : state) {
            std::int64_t copied = 0;
            turns.Take(
                state, [&] { counter.Download(static_cast<std::int64_t>(size)); },
                [&] {
                    // A new stream each time: nothing is served from an earlier copy's ring.
                    TQebFileStream stream(&rig.com, {"BENCH.ZAR", static_cast<std::int64_t>(size), 0});
                    for (std::int64_t n; (n = stream.Read(block.data(), 61440)) > 0;)
                        copied += n;
                });
            if (copied != static_cast<std::int64_t>(size)) state.SkipWithError("short copy");
        }
    }
    bench::ReportSpread(state, "download_ratio", turns.SpeedRatio());
    state.counters["download_ratio_goal"] = cDownloadRatioGoal;
    CountMegabytes(state, size);
}
BENCHMARK(BM_FileStreamCopy)
    ->Arg(64 << 20)
    ->Iterations(bench::cTurns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
