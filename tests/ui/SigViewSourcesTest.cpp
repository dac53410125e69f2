// The strip editor drawing from real sources: a recording written by the recording file,
// and the live processor fed by the simulated recorder.

#include "ui/KV2SigView.h"

#include "link/BufEcgDataProcessor.h"
#include "signal/BsecRecordFile.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/TestRecording.h"
#include "support/WaitLimit.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<TkvSignalEditor> NewEditor() {
    test::EnsureQApplication();
    auto editor = std::make_unique<TkvSignalEditor>();
    editor->resize(1000, 900);
    editor->show();
    QApplication::processEvents();
    return editor;
}

void Rebuild(TkvSignalEditor& aEditor) {
    aEditor.GraphPanel()->UpdateView();
    aEditor.GraphPanel()->ScreenBitmap();
}

// Each drawn channel's first point is its source's first sample on the channel's base line.
void ExpectFirstPointsFromSource(TkvSignalEditor& aEditor, TEcgSignal& aSource, std::size_t aChannels) {
    std::vector<TkvSignalGraphPanel::TDrawnChannel> drawn;
    for (const auto& d : aEditor.GraphPanel()->Drawn())
        if (d.Channel != chResp) drawn.push_back(d);
    ASSERT_EQ(drawn.size(), aChannels);
    const double u = PixelsPerUnit(cMmPerMillivolt, aSource.OneMillivoltValue());
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        ASSERT_FALSE(drawn[k].Runs.empty()) << k;
        const int idx = IndexByChannel(drawn[k].Channel, aSource.EcgLeadSystem(), aSource.EcgChannelCount());
        const std::int32_t v = aSource.GetEcgChannelBuf(idx, aEditor.MarkerTimeCount(), 1).at(0);
        const int base = aEditor.GraphPanel()->ChannelsLbs()->GetLabels(drawn[k].Channel)->GetTop();
        EXPECT_EQ(drawn[k].Runs[0].Points.front(), QPoint(0, base - ClampTrunc(v * u))) << k;
    }
}

} // namespace

TEST(SigViewSources, DrawsARecordingWithItsBeats) {
    test::TempDir dir;
    const test::TRecordingShape shape{12, 500, esMonopolar, rmDirect};
    test::WriteTestRecording(dir / "r.zar", shape, 30'000);
    TBsecRecordFile file(dir / "r.zar", rfmRead);
    auto editor = NewEditor();
    editor->SetEcgProcessor(&file);
    editor->SetShowBeatMarkers(true);
    editor->SetMarkerTimeCount(5'000);
    Rebuild(*editor);
    ExpectFirstPointsFromSource(*editor, file, 12);
    EXPECT_EQ(editor->GraphPanel()->Drawn().back().Channel, chResp);
    // A beat every 800 ms, 71 pixels apart at 25 mm/s: every marker after the first has its RR.
    const auto& beats = editor->GraphPanel()->DrawnBeats();
    ASSERT_GE(beats.size(), 10U);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].RrMs, 800);
        EXPECT_TRUE(beats[i].ShowText);
    }
    EXPECT_EQ(editor->FuncTestStartOffset(), 0);
}

TEST(SigViewSources, DrawsTheLiveProcessorFedByTheSimulatedRecorder) {
    test::TTestDispatcher dispatcher;
    auto proc = std::make_unique<TBufEcgDataProcessor>(dispatcher);
    sim::TSimRecorderOptions options;
    const TDateTime now = EncodeDateTime({2024, 5, 17, 10, 20, 30, 0});
    options.now = [now] { return now; };
    sim::TSimRecorder rec(options);
    auto port = std::make_unique<sim::TSimPort>(dispatcher);
    rec.Attach(*port);
    proc->RecCom().SetReplyTimeOut(test::cSafeReplyTimeOut);
    proc->RecCom().SetNow([now] { return now; });
    proc->RecCom().SetBatteryInterval(3'600'000);
    proc->SetPort(port.get());
    bool info = false;
    proc->SetOnConnect([&](TDataProcessor&) { proc->GetRecorderInfo(); });
    proc->SetOnUpdateRecorderInfo([&](TDataProcessor&) { info = true; });
    proc->OpenPort();
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return info; }));
    proc->SetCableCode(cc10AMonopolar);
    proc->StartEcgStream();
    const std::int32_t rate = proc->GetEcgMeasFreq();
    ASSERT_GT(rate, 0);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return proc->GetEcgLength() >= 15 * rate; }));
    proc->Stop();

    auto editor = NewEditor();
    editor->SetEcgProcessor(proc.get());
    editor->SetFTMode(true);
    const std::int32_t n = editor->LineLengthInTimeCount();
    editor->SetFuncTestStartOffset(-n);
    editor->SetMarkerTimeCount(proc->GetEcgLength() - n - 10);
    Rebuild(*editor);
    ExpectFirstPointsFromSource(*editor, *proc, 12);
    EXPECT_EQ(editor->FuncTestStartOffset(), -n);
    // The live view runs ahead of the data: the offset drops once per rebuild.
    editor->SetMarkerTimeCount(proc->GetEcgLength() - n / 2);
    Rebuild(*editor);
    EXPECT_EQ(editor->FuncTestStartOffset(), -n - rate / 10);
    editor.reset();
    proc.reset();
}
