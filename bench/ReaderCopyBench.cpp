// A 64 MiB recording copied off a simulated recorder that answers at once, over the fake
// USB bus: first its plain download in portions through the reader's own communicator
// (the file-data event counting the bytes), then the investigation reader's copy of the
// same file (ProcessFile into a folder, progress handed to the main thread each block).
// The copy reports "download_ratio": its speed as a share of the plain download's in the
// same run.

#include "BenchRatio.h"
#include "archive/sync/ZarComReaderControl.h"
#include "base/Debug.h"
#include "base/FileStream.h"
#include "signal/BsecRecordFile.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/FakeLibUsb.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace kestrova;
using namespace std::chrono_literals;

constexpr std::int64_t cTargetBytes = 64LL << 20;
constexpr std::int32_t cChannels = 8;
constexpr std::int32_t cRate = 1000;

// Written once into the temporary folder and kept there: 8 channels at 1,000 Hz for as
// long as 64 MiB of samples take, with its cue index.
std::filesystem::path CopyRecording() {
    const auto dir = std::filesystem::temp_directory_path();
    const auto path = dir / "kestrova-reader-copy-bench-64m.zar";
    if (std::filesystem::exists(path)) return path;
    const auto tmp = dir / "kestrova-reader-copy-bench-64m.tmp";
    {
        TBsecRecordFile f(tmp, rfmWrite);
        f.SetEcgLeadSystem(esBipolar);
        f.SetEcgChannelCount(cChannels);
        f.SetEcgMeasFreq(cRate);
        f.SetOneMillivoltValue(10'000.0F);
        f.SetRecordId(64);
        f.SetRecorderSerialNo("600123");
        f.UpdateHeader();
        std::vector<TIntArray> chunk(cChannels, TIntArray(cRate));
        const std::int64_t samples = cTargetBytes / (2 * cChannels);
        for (std::int64_t start = 0; start < samples; start += cRate) {
            for (std::int32_t c = 0; c < cChannels; ++c)
                for (std::int32_t i = 0; i < cRate; ++i)
                    chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                        static_cast<std::int32_t>(((start + i) * (c + 1) % 2000 - 1000) * 50);
            f.AddEcgChannelData(chunk, static_cast<std::int32_t>(start), cRate);
        }
    }
    std::filesystem::rename(tmp, path);
    return path;
}

Bytes ReadAll(const std::filesystem::path& aPath) {
    TFileStream in(aPath, fmOpenRead);
    return in.ReadBytes(in.GetSize());
}

// The reader with the recording selected on a recorder plugged into the fake bus.
struct TCopyRig {
    TCopyRig() {
        const Bytes file = ReadAll(CopyRecording());
        size = static_cast<std::int64_t>(file.size());
        recorder.SetFiles({{"BENCH.ZAR", file}});
        recorder.Attach(port);
        fake.Plug({.file = "004", .productName = "Kestrel 60", .port = &port});
        reader.SetReadFileInfo(false);
        reader.SetUseArchives(false);
        reader.SetSaveOriginalInvFile(true);
        reader.SetOriginalFilePath(folder.Path().string());
        bool listed = false;
        reader.SetOnInvListUpdated([&](TBaseReaderControl&) { listed = true; });
        reader.SetOnProgress([this](TBaseReaderControl&, TReaderProgressMode aMode, std::int32_t, bool&) {
            if (aMode == TReaderProgressMode::pmEnd) ended = true;
        });
        reader.UpdateDeviceList();
        reader.SetSelectedDevice(0);
        reader.UpdateMonitorInvList();
        Pump([&] { return listed; });
        reader.SetSelectedInvInd(0);
    }
    ~TCopyRig() {
        reader.Close();
        port.Stop();
    }

    // Runs the main thread's hand-overs as they come, as an event loop does.
    template <class TDone> void Pump(TDone aDone) {
        while (!aDone()) {
            dispatcher.WaitPending(10ms);
            dispatcher.Pump();
        }
    }

    // Silent while the rig exists; the first member, so the last to go.
    struct TQuiet {
        TDebugSink previous = SetDebugSink([](std::string_view) {});
        ~TQuiet() { SetDebugSink(previous); }
    } quiet;
    test::TTestDispatcher dispatcher;
    test::TFakeLibUsb fake;
    TLibUsb lib{test::TFakeLibUsb::Table()};
    sim::TSimRecorder recorder{sim::TSimRecorderOptions{.zeroCrc = true}};
    sim::TSimPort port{dispatcher, sim::TSimPortOptions{.zeroCrc = true}};
    test::TempDir folder;
    TZarComReaderControl reader{dispatcher, lib};
    std::int64_t size = 0;
    bool ended = false;
};

std::unique_ptr<TCopyRig>& Rig() {
    static std::unique_ptr<TCopyRig> rig;
    if (!rig) rig = std::make_unique<TCopyRig>();
    return rig;
}

void CountMegabytes(benchmark::State& state, std::int64_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_PlainDownload(benchmark::State& state) {
    TCopyRig& rig = *Rig();
    TQEBCommunicator& com = rig.reader.RecCom();
    std::mutex lock;
    std::condition_variable done;
    std::int64_t received = 0;
    com.SetOnFileDataEvent([&](TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t count) {
        std::lock_guard guard(lock);
        received += count;
        if (received >= rig.size) done.notify_all();
    });
    const bench::TWallClock clock;
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            received = 0;
        }
        com.GetFilePortion("BENCH.ZAR", 0, rig.size);
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return received >= rig.size; });
    }
    bench::KeepSeconds("download", clock.Seconds() / static_cast<double>(state.iterations()));
    com.SetOnFileDataEvent(nullptr);
    CountMegabytes(state, rig.size);
}
BENCHMARK(BM_PlainDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessFileCopy(benchmark::State& state) {
    TCopyRig& rig = *Rig();
    const bench::TWallClock clock;
    for (auto _ : state) {
        rig.ended = false;
        std::string name;
        rig.reader.ProcessFile("copy", false, name);
        rig.Pump([&] { return rig.ended; });
        if (rig.reader.CopyResult() != TCopyResult::crComplete) state.SkipWithError("the copy failed");
        std::filesystem::remove(rig.reader.CopyName());
    }
    const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
    if (const double raw = bench::KeptSeconds("download"); raw > 0) {
        state.counters["download_ratio"] = raw / seconds;
        std::printf("ProcessFile copy of %lld bytes: %.2fx the plain download's speed\n",
                    static_cast<long long>(rig.size), raw / seconds);
    }
    CountMegabytes(state, rig.size);
}
BENCHMARK(BM_ProcessFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    Rig().reset();
    benchmark::Shutdown();
    return 0;
}
