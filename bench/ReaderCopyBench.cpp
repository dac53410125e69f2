// A 64 MiB recording copied off a simulated recorder that answers at once, over the fake
// USB bus: its plain download in portions through the reader's own communicator (the
// file-data event counting the bytes), and the investigation reader's copy of the same
// file (ProcessFile into a folder: the recorder file stream read in 61,440-byte blocks,
// each written to the copy with its write-back started, progress handed to the main
// thread each percent, the copy flushed to the disk and renamed).
//
// The copy is compared with the plain download, the two taken in turns (the download,
// then the copy; one turn per iteration, only the copy in the benchmark's time). Each turn
// gives the copy's speed as a share of the download's (the download's time over the
// copy's); "download_ratio_median" is the median of the turns, "download_ratio_min" and
// "download_ratio_max" their spread. Between its reads, the copying thread writes each
// block and starts its write-back; BM_DiskWrite times that disk part alone (the same
// bytes in the same blocks to the same folder, then the flush, "flush_ms"), to set
// beside what the copy adds to the download.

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

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace kestrova;
using namespace std::chrono_literals;

constexpr std::int64_t cTargetBytes = 64LL << 20;
constexpr std::int32_t cChannels = 8;
constexpr std::int32_t cRate = 1000;
constexpr auto cCopyBlock = static_cast<std::size_t>(TZarComReaderControl::cCopyBlock);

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

// The recording's plain download through the reader's communicator, whole.
class TPlainDownload {
public:
    explicit TPlainDownload(TCopyRig& aRig) : fRig(aRig), fCom(aRig.reader.RecCom()) {
        fCom.SetOnFileDataEvent([this](TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t count) {
            std::lock_guard guard(fLock);
            fReceived += count;
            if (fReceived >= fRig.size) fDone.notify_all();
        });
    }
    ~TPlainDownload() { fCom.SetOnFileDataEvent(nullptr); }

    void Run() {
        {
            std::lock_guard guard(fLock);
            fReceived = 0;
        }
        fCom.GetFilePortion("BENCH.ZAR", 0, fRig.size);
        std::unique_lock guard(fLock);
        fDone.wait(guard, [&] { return fReceived >= fRig.size; });
    }

private:
    TCopyRig& fRig;
    TQEBCommunicator& fCom;
    std::mutex fLock;
    std::condition_variable fDone;
    std::int64_t fReceived = 0;
};

void BM_PlainDownload(benchmark::State& state) {
    TCopyRig& rig = *Rig();
    {
        TPlainDownload download(rig);
        for (auto _ : state)
            download.Run();
    }
    CountMegabytes(state, rig.size);
}
BENCHMARK(BM_PlainDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessFileCopy(benchmark::State& state) {
    TCopyRig& rig = *Rig();
    bench::TTurns turns;
    {
        TPlainDownload download(rig);
        for (auto _ : state) {
            turns.Take(
                state, [&] { download.Run(); },
                [&] {
                    rig.ended = false;
                    std::string name;
                    rig.reader.ProcessFile("copy", false, name);
                    rig.Pump([&] { return rig.ended; });
                });
            if (rig.reader.CopyResult() != TCopyResult::crComplete) state.SkipWithError("the copy failed");
            state.PauseTiming();
            std::filesystem::remove(rig.reader.CopyName());
            state.ResumeTiming();
        }
    }
    const bench::TSpread ratio = turns.SpeedRatio();
    bench::ReportSpread(state, "download_ratio", ratio);
    std::printf("ProcessFile copy of %lld bytes: %.2fx the plain download's speed (median of %zu turns)\n",
                static_cast<long long>(rig.size), ratio.Median, turns.Count());
    CountMegabytes(state, rig.size);
}
BENCHMARK(BM_ProcessFileCopy)->Iterations(bench::cTurns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy's disk part alone: the same bytes written in the same blocks, each block's
// write-back started, then flushed to the disk.
void BM_DiskWrite(benchmark::State& state) {
    TCopyRig& rig = *Rig();
    const Bytes file = ReadAll(CopyRecording());
    const auto path = rig.folder.Path() / "disk-write.tmp";
    double flushSeconds = 0;
    for (auto _ : state) {
        {
            TFileStream out(path, fmCreate);
            for (std::size_t at = 0; at < file.size(); at += cCopyBlock) {
                const std::size_t n = std::min<std::size_t>(cCopyBlock, file.size() - at);
                out.WriteBuffer(file.data() + at, static_cast<std::int64_t>(n));
                out.StartWriteBack(static_cast<std::int64_t>(at), static_cast<std::int64_t>(n));
            }
            const bench::TWallClock clock;
            out.Flush();
            flushSeconds += clock.Seconds();
        }
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.counters["flush_ms"] = flushSeconds * 1000 / static_cast<double>(state.iterations());
    CountMegabytes(state, rig.size);
}
BENCHMARK(BM_DiskWrite)->Iterations(bench::cTurns)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    Rig().reset();
    benchmark::Shutdown();
    return 0;
}
