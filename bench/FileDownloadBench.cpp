// File download from a simulated recorder that answers at once: the portion download
// (8,192-byte portions, one exchange each) through the whole engine and the simulated
// port, in MB/s of file bytes delivered to the file-data event (the counter "MB", per
// second); and the same file copied through a recorder file stream in 61,440-byte reads,
// as the investigation reader does. The stream's copy reports "download_ratio": its
// speed as a share of the raw download of the same size in the same run.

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

void BM_FileDownload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    {
        TDownloadRig rig(size);
        std::mutex lock;
        std::condition_variable done;
        std::int64_t received = 0;
        rig.com.SetOnFileDataEvent([&](TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t count) {
            std::lock_guard guard(lock);
            received += count;
            if (received >= static_cast<std::int64_t>(size)) done.notify_all();
        });
        const bench::TWallClock clock;
        for (auto _ : state) {
            {
                std::lock_guard guard(lock);
                received = 0;
            }
            rig.com.GetFilePortion("BENCH.ZAR", 0, static_cast<std::int64_t>(size));
            std::unique_lock guard(lock);
            done.wait(guard, [&] { return received >= static_cast<std::int64_t>(size); });
        }
        bench::KeepSeconds("download/" + std::to_string(size),
                           clock.Seconds() / static_cast<double>(state.iterations()));
        rig.com.SetOnFileDataEvent(nullptr);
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
    {
        TDownloadRig rig(size);
        Bytes block(61440);
        const bench::TWallClock clock;
        for (auto _ : state) {
            // A new stream each time: nothing is served from an earlier copy's ring.
            TQebFileStream stream(&rig.com, {"BENCH.ZAR", static_cast<std::int64_t>(size), 0});
            std::int64_t copied = 0;
            for (std::int64_t n; (n = stream.Read(block.data(), 61440)) > 0;)
                copied += n;
            if (copied != static_cast<std::int64_t>(size)) state.SkipWithError("short copy");
        }
        const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
        if (const double raw = bench::KeptSeconds("download/" + std::to_string(size)); raw > 0)
            state.counters["download_ratio"] = raw / seconds;
    }
    CountMegabytes(state, size);
}
BENCHMARK(BM_FileStreamCopy)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
