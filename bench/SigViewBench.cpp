// The strip editor's frame rebuild at 1,920 pixels: live view of 12 leads at 1,000 Hz from
// the live processor with respiration from a fake source, and review of a 12-lead recording
// read through the companion library at 6.25 mm/s. Each reports its ms per frame ("ms"), the
// points it drew, and its ratio ("ratio") to one plain QPainter::drawPolyline per channel
// through every sample of the same frame on an image of the same size, measured just before
// it in the same run. The rebuild includes the reads, the grid and the beat markers.

#include "BenchRatio.h"
#include "PlainPolylines.h"
#include "QtBenchMain.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "support/FakeEcgSignal.h"
#include "support/LiveReplies.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/TestRecording.h"
#include "ui/KV2SigView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

using namespace kestrova;

// Size of the editor and of the plain-polyline image it is compared with.
constexpr int cWidth = 1920;
constexpr int cHeight = 1200;
constexpr std::int32_t cLiveRate = 1000;

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The live processor's ECG with a fake source's respiration.
class TLiveWithResp : public TEcgSignal {
public:
    // Holds only references, so both sources must outlive it. TLiveSource declares Processor and
    // Resp before Signal, so they are built first and destroyed last.
    TLiveWithResp(TEcgSignal& aEcg, TEcgSignal& aResp) : fEcg(aEcg), fResp(aResp) {}
    std::int32_t GetEcgChannelCount() override { return fEcg.EcgChannelCount(); }
    std::int32_t GetEcgStartTime() override { return fEcg.EcgStartTime(); }
    std::int32_t GetEcgLength() override { return fEcg.EcgLength(); }
    float GetOneMillivoltValue() override { return fEcg.OneMillivoltValue(); }
    std::int32_t GetEcgMeasFreq() override { return fEcg.EcgMeasFreq(); }
    TEcgLeadSystem GetEcgLeadSystem() override { return fEcg.EcgLeadSystem(); }
    // Always reports respiration as enabled, with no flip, whatever the live processor says.
    bool GetRespEnable() override { return true; }
    bool GetFlip() override { return false; }
    TIntArray GetEcgChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount,
                               std::int32_t aLength) override {
        return fEcg.GetEcgChannelBuf(aChannel, aTimeCount, aLength);
    }
    TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aLength) override {
        return fResp.GetRespChannelBuf(aTimeCount, aLength);
    }
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aLength) override {
        return fEcg.GetBeatChannelBuf(aTimeCount, aLength);
    }

private:
    TEcgSignal& fEcg;
    TEcgSignal& fResp;
};

// Member order matters: Dispatcher precedes the Processor built from it, and Processor and Resp
// precede Signal, which refers to both.
struct TLiveSource {
    test::TTestDispatcher Dispatcher;
    TBufEcgDataProcessor Processor{Dispatcher};
    test::TFakeEcgSignal Resp;
    TLiveWithResp Signal{Processor, Resp};

    TLiveSource() {
        Processor.SetMeasFreq(cLiveRate);
        Processor.SetDataEncodeMode(em8Mch);
        constexpr std::size_t columns = 8;
        // Frames per reply: the bytes between the reply's ECG offset and its CRC offset, divided
        // by two bytes for each of the 8 columns.
        constexpr std::int64_t frames = (TEcgDataCmdRsp::cCrcOffset - test::cReplyEcgOffset) / (2 * columns);
        auto f = test::Frames(static_cast<std::size_t>(frames), columns);
        for (std::size_t i = 0; i < f.size(); ++i)
            for (std::size_t c = 0; c < columns; ++c)
                f[i][c] =
                    static_cast<std::uint16_t>(0x8000 + static_cast<int>((i * 37 + c * 101) % 2001) - 1000);
        // One reply is built once and carries a beat entry of 40.
        TEcgDataCmdRsp reply = test::Reply({.frames = f, .beats = {40}});
        // The same reply is fed repeatedly with StartSample advanced by one reply's frames, so the
        // processor receives contiguous samples until at least 60 seconds (60,000 samples) are in.
        // The last reply may run past 60,000.
        for (std::int64_t pos = 0; pos < 60 * cLiveRate; pos += frames) {
            reply.StartSample = static_cast<std::uint32_t>(pos);
            Processor.AddSamples(reply);
        }
        Resp.MeasFreq = cLiveRate;
        Resp.Resp = true;
        // Respiration is sized to the processor's final length, a sawtooth from −2,000 to 1,999
        // that repeats every 4,000 samples.
        Resp.Length = Processor.GetEcgLength();
        Resp.Respiration.resize(static_cast<std::size_t>(Resp.Length));
        for (std::size_t i = 0; i < Resp.Respiration.size(); ++i)
            Resp.Respiration[i] = static_cast<std::int32_t>(i % 4000) - 2000;
    }
};

// Function-local statics are built on first use and shared by every benchmark, so the minute of
// live data is fed only once.
TLiveSource& Live() {
    static TLiveSource source;
    return source;
}

struct TReviewSource {
    test::TempDir Dir;
    std::unique_ptr<TVadAzoSignal> Signal;
    TReviewSource() {
        // Two minutes of 12 leads at 1,000 Hz: more than one screen at 6.25 mm/s.
        test::WriteTestRecording(Dir / "review.zar", {12, 1000, esMonopolar, rmDirect}, 120'000);
        // Opened only after the recording file is complete.
        Signal = std::make_unique<TVadAzoSignal>(Dir / "review.zar");
    }
};

TReviewSource& Review() {
    static TReviewSource source;
    return source;
}

// The editor is shown and events are processed before any signal is set, so it has its 1,920 ×
// 1,200 size. HClick receives the step plus one: 2 for live and 0 for review. The marker puts the
// line's end 7 samples before the signal's end. The bitmap is fetched once here, outside every
// timed loop.
std::unique_ptr<TkvSignalEditor> Editor(TEcgSignal& aSource, double aSpeedStep, bool aLive) {
    auto editor = std::make_unique<TkvSignalEditor>();
    editor->resize(cWidth, cHeight);
    editor->show();
    QApplication::processEvents();
    editor->SetEcgProcessor(&aSource);
    editor->SignalButtonPanel()->SpeedCtr()->HClick(static_cast<int>(aSpeedStep) + 1);
    editor->SetFTMode(aLive);
    editor->SetShowBeatMarkers(true);
    editor->SetMarkerTimeCount(aSource.EcgLength() - editor->LineLengthInTimeCount() - 7);
    editor->GraphPanel()->ScreenBitmap();
    return editor;
}

// Stores its mean under aName, in seconds, for the rebuild benchmark of the same source. It must
// therefore run first, which the registration order below ensures.
void PlainPolylines(benchmark::State& state, TkvSignalEditor& aEditor, TEcgSignal& aSource,
                    const std::string& aName) {
    bench::TPlainPolylines plain(aEditor, aSource);
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        total += plain.DrawMs();
        ++runs;
    }
    // Dividing by at least one keeps a run with no iterations from dividing by zero.
    const double ms = total / static_cast<double>(std::max<std::int64_t>(runs, 1));
    bench::KeepSeconds(aName, ms / 1000);
    state.counters["ms"] = ms;
    state.counters["points"] = static_cast<double>(plain.Points());
}

// Each timed step is UpdateView plus fetching the bitmap's bits. The point count is taken after
// the loop from the last frame's drawn runs.
void Rebuilds(benchmark::State& state, TkvSignalEditor& aEditor, const std::string& aBaseline) {
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        aEditor.GraphPanel()->UpdateView();
        benchmark::DoNotOptimize(aEditor.GraphPanel()->ScreenBitmap().constBits());
        total += Ms(std::chrono::steady_clock::now() - t0);
        ++runs;
    }
    const double ms = total / static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["ms"] = ms;
    std::size_t points = 0;
    for (const auto& d : aEditor.GraphPanel()->Drawn())
        for (const TTraceRun& r : d.Runs)
            points += r.Points.size();
    state.counters["points"] = static_cast<double>(points);
    // The ratio is written only when the baseline ran. For example, 12 ms against a plain 0.004 s
    // gives 0.012 / 0.004 = 3.
    if (const double plain = bench::KeptSeconds(aBaseline); plain > 0)
        state.counters["ratio"] = ms / 1000 / plain;
}

void BM_LivePlainPolylines(benchmark::State& state) {
    auto editor = Editor(Live().Signal, 1, true);
    PlainPolylines(state, *editor, Live().Signal, "live");
}

void BM_LiveFrameRebuild(benchmark::State& state) {
    auto editor = Editor(Live().Signal, 1, true);
    Rebuilds(state, *editor, "live");
}

void BM_ReviewPlainPolylines(benchmark::State& state) {
    auto editor = Editor(*Review().Signal, -1, false);
    PlainPolylines(state, *editor, *Review().Signal, "review");
}

void BM_ReviewFrameRebuild(benchmark::State& state) {
    auto editor = Editor(*Review().Signal, -1, false);
    Rebuilds(state, *editor, "review");
}

// Each plain-polyline benchmark is registered just before the rebuild that reads its kept time.
BENCHMARK(BM_LivePlainPolylines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFrameRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewPlainPolylines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewFrameRebuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
