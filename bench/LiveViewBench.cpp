// The recorder window's live view and its file recorder.
//
// LivePass: one pass of the idle handler (heart-rate and rate labels, electrode blink,
// marker) with the strip editor's rebuild and paint at 1,920 pixels, 12 leads at 1,000 Hz
// from the paced simulated recorder behind its 30 ms latency. Reports ms per pass and its
// ratio ("budget") to the 16.7 ms frame of a 60 Hz display, its ratio to plain polylines
// through every sample of the same frame ("frame_ratio", goal at most 1.5) and the samples
// mapped anew per pass ("mapped_per_frame"); then, in the same run, the window runs 10 s of
// its own event loop with the idle timer and reports the share of one core the whole process
// used ("core_share": user + system time over wall time) beside its goal ("core_goal", 0.25).
//
// HourThroughHEcgData: an hour of 12 leads at 1,000 Hz in one-second blocks with a beat a
// second through the file recorder into a .zar file; reports how many times faster than
// real time ("x_realtime") and the resident memory growth between the first and the last
// ten minutes ("rss_growth_kb"; flat means near 0).

#include "PlainPolylines.h"
#include "QtBenchMain.h"
#include "app/FileRecorder.h"
#include "app/KV2xFT.h"
#include "archive/ArchiveClientDB.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "platform/settings/RegFunc.h"
#include "sim/SimDiscovery.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/TempDir.h"
#include "ui/KV2SigView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace {

using namespace kestrova;
using namespace kestrova::sim;

constexpr double cFrameBudgetMs = 1000.0 / 60.0;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Runs the event loop itself (sleeping between events) for the time given.
void Settle(int aMs) {
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class F> bool SettleUntil(F aDone, int aLimitMs) {
    QElapsedTimer t;
    t.start();
    while (!aDone() && t.elapsed() < aLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return aDone();
}

void BM_LivePass(benchmark::State& state) {
    test::TempDir dir;
    QStandardPaths::setTestModeEnabled(true);
    SetSettingsRootFolder(TRootKey::rkCurrentUser, dir / "user");
    SetSettingsRootFolder(TRootKey::rkLocalMachine, dir / "machine");
    std::filesystem::create_directories(dir / "program");
    std::filesystem::create_directories(dir / "data");
    TFuncTestEnvironment env;
    env.ProgramFile = QString::fromStdString((dir / "program" / "kestrova").string());
    env.ProgramFolder = QString::fromStdString((dir / "program").string()) + '/';
    env.DataFolder = QString::fromStdString((dir / "data").string()) + '/';
    env.IsWriteable = [](const QString&) { return true; };
    SetIntParamToIniFile(env.ProgramFolder + "config.ini", cConfigSection, "MeasFreq", 1000);
    InitializeClientDB(dir / "data");
    {
        TQtMainThreadDispatcher dispatcher;
        TSimRecorderOptions options = ProgramSimOffers()[0].recorder;
        TSimPortOptions portOptions = ProgramSimOffers()[0].port;
        TSimRecorder recorder(options);
        auto form = std::make_unique<TkvECGFuncTestForm>(dispatcher, env);
        form->resize(1920 + 240, 1080);
        form->SetShowLog(false);
        form->show();
        auto port = std::make_unique<TSimPort>(dispatcher, portOptions);
        recorder.Attach(*port);
        form->HPortComplete(std::move(port));
        if (!SettleUntil([&] { return form->RecorderLabel()->text().contains(" SN"); }, 10'000)) {
            state.SkipWithError("the simulated recorder did not answer");
            return;
        }
        QComboBox* combo = form->CableComboBox();
        combo->setCurrentIndex(combo->findData(static_cast<int>(cc10AMonopolar)));
        Settle(500);
        form->StartEcgActionExecute();
        SettleUntil([&] { return form->FuncTestMovie(); }, 10'000);
        form->IdleTimer()->stop(); // the benchmark drives the passes itself
        Settle(4'000);             // a screenful of signal
        state.counters["editor_px"] = form->SignalEditor()->width();
        double total = 0;
        double mapped = 0;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            form->FuncTestIdleProc();
            form->SignalEditor()->repaint();
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            mapped += static_cast<double>(form->SignalEditor()->GraphPanel()->MappedSamples());
            state.PauseTiming();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            state.ResumeTiming();
        }
        const double ms = total / static_cast<double>(state.iterations());
        state.counters["ms"] = ms;
        state.counters["budget"] = ms / cFrameBudgetMs;
        // The same frame as plain polylines through every sample: the pass may take 1.5 times that.
        bench::TPlainPolylines plain(*form->SignalEditor(), *form->EcgProcessor());
        double plainMs = 0;
        for (int k = 0; k < 50; ++k)
            plainMs += plain.DrawMs() / 50;
        state.counters["frame_ratio"] = plainMs > 0 ? ms / plainMs : 0;
        state.counters["mapped_per_frame"] = mapped / static_cast<double>(state.iterations());
        // Ten seconds of the window's own loop with the idle timer at the display's refresh.
        form->IdleTimer()->start();
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Settle(10'000);
        state.counters["core_share"] = (CpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
        state.counters["core_goal"] = 0.25;
        state.counters["samples"] = form->EcgProcessor()->GetEcgLength();
        form->FormClose();
        form.reset();
    }
    FinalizeClientDB();
    SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
    SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
}
BENCHMARK(BM_LivePass)->Unit(benchmark::kMillisecond)->Iterations(300);

// A processor that hands out the simulated waveform block by block.
class TBlockProcessor : public TDataProcessor {
public:
    static constexpr std::int32_t cRate = 1000;
    std::int32_t fLength = 0;
    TBeatArray fBeats;
    std::int32_t GetEcgChannelCount() override { return 12; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override { return fLength; }
    float GetOneMillivoltValue() override { return 204'800; }
    std::int32_t GetEcgMeasFreq() override { return cRate; }
    TEcgLeadSystem GetEcgLeadSystem() override { return esMonopolar; }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return false; }
    TBeatArray GetBeatChannelBuf(std::int32_t aTime, std::int32_t aLength) override {
        TBeatArray out;
        for (const TBeat& b : fBeats)
            if (b.Time >= aTime && b.Time < std::int64_t{aTime} + aLength) out.push_back(b);
        return out;
    }
};

void BM_HourThroughHEcgData(benchmark::State& state) {
    test::TempDir dir;
    TBlockProcessor proc;
    std::vector<TIntArray> block(12, TIntArray(TBlockProcessor::cRate));
    const TSimEcgWaveform patient;
    for (std::size_t c = 0; c < 12; ++c)
        for (std::size_t i = 0; i < block[c].size(); ++i)
            block[c][i] = static_cast<std::int32_t>(std::nearbyint(
                204'800 * patient.Millivolts(TSimEcgWaveform::LeadOfColumn(0, c),
                                             static_cast<std::uint32_t>(i), TBlockProcessor::cRate)));
    for (auto _ : state) {
        TFileRecorder recorder(false);
        recorder.SetRecPath(QString::fromStdString(dir.Path().string()));
        recorder.SetEcgProcessor(&proc);
        proc.fLength = 0;
        recorder.StartRecording({}, {});
        long rssAt10 = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int32_t s = 0; s < 3600; ++s) {
            proc.fBeats.assign(1, TBeat{s * 1000 + 250, 60});
            proc.fLength = (s + 1) * TBlockProcessor::cRate;
            recorder.HEcgData(proc, block, s * TBlockProcessor::cRate, TBlockProcessor::cRate);
            if (s == 600) rssAt10 = RssKb();
        }
        recorder.StopRecording();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["x_realtime"] = 3600.0 / seconds;
        state.counters["rss_growth_kb"] = static_cast<double>(RssKb() - rssAt10);
        QFile::remove(recorder.RecFileName());
    }
}
BENCHMARK(BM_HourThroughHEcgData)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
