// The archive window's record view: from choosing a 24-hour, 3-channel, 500 Hz recording to
// its first painted page (goal: under 50 ms), and on to its heart-rate trend painted once
// its beats are read, without filters and with the drift, 75 Hz and 50 Hz filters; and one
// keystroke in the patient list's filter box at 10,000 patients.

#include "app/ArchiveFrm.h"
#include "app/PatientsFrm.h"
#include "archive/ArchiveClientDB.h"
#include "bench/BenchRecording.h"
#include "bench/QtBenchMain.h"
#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "platform/settings/SettingsStore.h"
#include "ui/HrView.h"
#include "ui/KV2SigView.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using namespace kestrova;

// Settings and the database in a folder of their own while it lives.
class TBenchData {
public:
    TBenchData() {
        char name[] = "/tmp/kestrova-record-bench-XXXXXX";
        fFolder = ::mkdtemp(name);
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fFolder / "user");
        SetSettingsRootFolder(TRootKey::rkLocalMachine, fFolder / "machine");
        InitializeClientDB(fFolder);
    }
    ~TBenchData() {
        FinalizeClientDB();
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
        std::error_code ec;
        std::filesystem::remove_all(fFolder, ec);
    }
    const std::filesystem::path& Folder() const { return fFolder; }

private:
    std::filesystem::path fFolder;
};

// The archive window shown over the bench's data, with the Qt dispatcher.
struct TBenchWindow {
    TBenchData Data;
    TQtMainThreadDispatcher Dispatcher;
    std::unique_ptr<TArchiveForm> Form;

    TBenchWindow() {
        TArchiveFormOptions options;
        options.AppDataPath = Data.Folder() / "appdata";
        options.ListenForReload = false;
        Form = std::make_unique<TArchiveForm>(Dispatcher, nullptr, options);
        Form->resize(1100, 760);
        Form->show();
        QCoreApplication::processEvents();
    }
    // Runs the window's event loop until its heart-rate trend is in.
    void AwaitTrend() {
        while (Form->SignalEditor()->HrView()->BeatsPending())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

void BM_SelectToFirstPage(benchmark::State& state) {
    const std::filesystem::path recording = bench::LongRecording();
    TBenchWindow window;
    TArchiveForm& form = *window.Form;
    form.HFilterChange(state.range(0) != 0 ? FilterBit(ftAds) | FilterBit(ft75) | FilterBit(ft50) : 0);
    TFileItem item;
    item.FileName = recording.string();
    item.RecordId = 1;
    item.RecordNo = 1;
    THrView* strip = form.SignalEditor()->HrView();
    using TClock = std::chrono::steady_clock;
    const auto ms = [](TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double firstPage = 0, trend = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const TClock::time_point chosen = TClock::now();
        form.ShowRecord(&item);
        QPixmap page = form.SignalEditor()->grab();
        benchmark::DoNotOptimize(page);
        const TClock::time_point painted = TClock::now();
        // The window's own event loop hands the beats over and paints the trend.
        window.AwaitTrend();
        QPixmap filled = strip->grab();
        benchmark::DoNotOptimize(filled);
        const TClock::time_point complete = TClock::now();
        state.SetIterationTime(std::chrono::duration<double>(painted - chosen).count());
        firstPage += ms(painted - chosen);
        trend += ms(complete - chosen);
        ++runs;
        form.ShowRecord(nullptr);
    }
    const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["hours"] = static_cast<double>(bench::Hours());
    state.counters["first_page_ms"] = firstPage / n;
    state.counters["goal_ms"] = 50;
    state.counters["trend_ms"] = trend / n;
    state.SetLabel(firstPage / n < 50 ? "first page within the goal" : "first page over the goal");
}
BENCHMARK(BM_SelectToFirstPage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("filters")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A second recording chosen right after the first, while the first one's beats are still
// being read: from the second choice to its first painted page.
void BM_QuickSecondChoice(benchmark::State& state) {
    const std::filesystem::path recording = bench::LongRecording();
    TBenchWindow window;
    TArchiveForm& form = *window.Form;
    const std::filesystem::path second = window.Data.Folder() / "second.zar";
    std::filesystem::create_hard_link(recording, second);
    TFileItem first, next;
    first.FileName = recording.string();
    next.FileName = second.string();
    first.RecordId = next.RecordId = 1;
    using TClock = std::chrono::steady_clock;
    for (auto _ : state) {
        form.ShowRecord(&first);
        QPixmap page = form.SignalEditor()->grab();
        const TClock::time_point chosen = TClock::now();
        form.ShowRecord(&next);
        page = form.SignalEditor()->grab();
        benchmark::DoNotOptimize(page);
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - chosen).count());
        window.AwaitTrend();
        form.ShowRecord(nullptr);
    }
    state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_QuickSecondChoice)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PatientFilterKeystroke(benchmark::State& state) {
    TBenchData data;
    ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
        for (int i = 0; i < state.range(0); ++i) {
            TPatient p;
            p.Name = (i % 10 == 0 ? "Ivanenko " : "Petrenko ") + std::to_string(i);
            p.Birthdate = EncodeDate(1950 + i % 50, 1 + i % 12, 1 + i % 28);
            t.Add(p);
        }
    });
    TPatientsForm form;
    form.resize(520, 420);
    form.show();
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(form.FilterEdit(), &focus);
    // Two texts in turn, each a keystroke away from the other.
    const QString texts[] = {QStringLiteral("Ivan"), QStringLiteral("Iva")};
    int i = 0;
    for (auto _ : state) {
        form.FilterEdit()->setText(texts[i++ % 2]);
        QPixmap picture = form.ListView()->viewport()->grab();
        benchmark::DoNotOptimize(picture);
    }
    state.counters["rows"] = static_cast<double>(form.ListView()->topLevelItemCount());
}
BENCHMARK(BM_PatientFilterKeystroke)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
