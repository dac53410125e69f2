/*
 * Sets up the archive window tests. ArchiveWindowFixture points both settings roots at a temporary
 * folder and loads the archive list from there. It swaps the clock, notifier, file picker, message
 * box presenter and dialog runner for fakes that record what reaches them. A test opens a
 * TArchiveForm through OpenWindow, which waits for its folder scan, and then drives it with
 * PumpUntil, which runs the test dispatcher and Qt's events in turn. The destructor drops the
 * window, runs what the window left queued and restores each swapped seam, so none of the fakes
 * outlives its test.
 */
#pragma once
// What the archive window and folder dialog tests share: settings and database in a
// temporary folder, an archive folder with recordings from our own writer, and fakes for
// every seam the windows reach the user through.

#include "app/AppServices.h"
#include "app/ArchiveFrm.h"
#include "app/NoticeServices.h"
#include "archive/import/KV2ADefs.h"
#include "import/ImportFixture.h"
#include "platform/settings/SettingsStore.h"
#include "support/LanguageScope.h"
#include "support/QtTestApp.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <QCoreApplication>
#include <QTreeView>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova::test {

// Holds a fixed time that moves only through Advance. Both methods take fLock, so Now can be read
// from another thread while a test advances the clock.
class TFakeClock : public IClock {
public:
    QDateTime Now() const override {
        std::lock_guard<std::mutex> lock(fLock);
        return fNow;
    }
    void Advance(std::int64_t aMs) {
        std::lock_guard<std::mutex> lock(fLock);
        fNow = fNow.addMSecs(aMs);
    }

private:
    mutable std::mutex fLock;
    QDateTime fNow{QDate(2026, 3, 4), QTime(12, 0)};
};

// Counts what would be heard and seen.
class TFakeNotifier : public INotifier {
public:
    void PlayWaveFile(const QString& aFileName) override { Files.push_back(aFileName); }
    void PlayResourceSound(const QString& aName) override { Resources.push_back(aName); }
    void Flash(QWidget&) override { ++Flashes; }
    void TrayNotice(QSystemTrayIcon&, const QString& aText) override { Tray.push_back(aText); }
    // Counts wave files and named resources together, e.g. two files and one resource give 3.
    int Sounds() const { return static_cast<int>(Files.size() + Resources.size()); }

    QStringList Files, Resources, Tray;
    int Flashes = 0;
};

// Answers every folder or file question from a queue (empty: cancelled).
class TFakePicker : public IFilePicker {
public:
    // Keeps the start folder of each question, so a test can check where the dialog would have
    // opened.
    QString ExistingDirectory(QWidget*, const QString&, const QString& aStart) override {
        Starts.push_back(aStart);
        return Next();
    }
    // Keeps the filter of each open question; the answer comes from the same queue as the folder
    // questions.
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString& aFilter) override {
        Filters.push_back(aFilter);
        return Next();
    }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return Next(); }

    std::deque<QString> Answers;
    QStringList Starts, Filters;

private:
    // Answers in the order they were queued; once the queue is empty, every later question gets an
    // empty string, the same as a cancel.
    QString Next() {
        if (Answers.empty()) return {};
        QString answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
};

// Message boxes answered by a result, and kept.
class TFakePresenter : public IMessageBoxPresenter {
public:
    // Keeps every request in Shown in order and gives each the same Answer.
    int Show(const TMessageBoxRequest& aRequest) override {
        Shown.push_back(aRequest);
        return Answer;
    }
    std::vector<TMessageBoxRequest> Shown;
    // With mrYes by default, a yes-or-no question is answered yes unless a test changes this.
    int Answer = mrYes;
};

// Dialogs run by a test function instead of a loop.
class TFakeRunner : public IDialogRunner {
public:
    // The run is counted even when no OnRun is set; the dialog is then reported as rejected.
    int Execute(QDialog& aDialog) override {
        ++Runs;
        return OnRun ? OnRun(aDialog) : QDialog::Rejected;
    }
    std::function<int(QDialog&)> OnRun;
    int Runs = 0;
};

class ArchiveWindowFixture : public ArchiveFixture {
protected:
    // The settings roots must point at the temporary folder before LoadFromRegistry, or the list
    // would be read from the real settings. Each Set call returns the seam it replaces, and the
    // destructor puts that seam back.
    ArchiveWindowFixture() {
        EnsureQApplication();
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / "user");
        SetSettingsRootFolder(TRootKey::rkLocalMachine, fDir / "machine");
        ArchiveDefList().LoadFromRegistry();
        ArchiveDefList().SetSelected(nullptr);
        fPrevClock = SetClock(&fClock);
        fPrevNotifier = SetNotifier(&fNotifier);
        fPrevPicker = SetFilePicker(&fPicker);
        fPrevPresenter = SetMessageBoxPresenter(&fPresenter);
        fPrevRunner = SetDialogRunner(&fRunner);
        // The options only reach windows created later, so a derived fixture can still change them
        // in its own constructor before OpenWindow.
        fOptions.AppDataPath = fDir / "appdata";
        fOptions.ChangeDelay = 150;
        fOptions.InUseLimit = std::chrono::milliseconds(400);
        fOptions.InUsePoll = std::chrono::milliseconds(10);
        fOptions.ListenForReload = false;
    }
    ~ArchiveWindowFixture() override {
        // The window goes first and the dispatcher is pumped after it, so calls it left queued
        // still run while the fakes are installed. The seams are then restored in the reverse
        // order of their installation.
        fWindow.reset();
        fDispatcher.Pump();
        ArchiveDefList().Clear();
        SetDialogRunner(fPrevRunner);
        SetMessageBoxPresenter(fPrevPresenter);
        SetFilePicker(fPrevPicker);
        SetNotifier(fPrevNotifier);
        SetClock(fPrevClock);
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }

    // Pumps the window's calls and Qt's events until done() or the limit.
    bool PumpUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit = cWaitLimit) {
        // The condition is checked after each pass, so a condition met on the last pass before the
        // limit still returns true. False comes only from a pass that ends past the limit.
        const auto end = std::chrono::steady_clock::now() + aLimit;
        while (true) {
            fDispatcher.Pump();
            QCoreApplication::processEvents();
            if (aDone()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void PumpFor(std::chrono::milliseconds aTime) {
        // The condition never holds, so this always runs for the whole time, and the false result
        // is ignored.
        PumpUntil([] { return false; }, aTime);
    }

    TArchiveForm& OpenWindow() {
        // Replaces any window already open; the reference stays valid until fWindow is reset or
        // replaced.
        fWindow = std::make_unique<TArchiveForm>(fDispatcher, nullptr, fOptions);
        fWindow->SetViewMode(vmQeb);
        fWindow->show();
        EXPECT_TRUE(WaitScanEnd());
        return *fWindow;
    }
    bool WaitScanEnd() {
        // Also false while no window exists, so the wait runs to the limit.
        return PumpUntil([this] { return fWindow && !fWindow->ScanRunning(); });
    }
    // A text row of the language in use.
    static QString Row(int aRow) { return ConstList().GetItems(aRow); }
    // The file names of the list's rows.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        // Follows TableList's order; SelectListed takes a position here as the list model's row.
        for (const auto& item : fWindow->TableList())
            names.push_back(item->FileName);
        return names;
    }
    // Makes the row of a listed recording the only selected one; false when it is not listed.
    bool SelectListed(const std::string& aFileName) {
        const auto names = Listed();
        const auto it = std::find(names.begin(), names.end(), aFileName);
        if (it == names.end()) return false;
        // ClearAndSelect with Rows makes this row the current and only selection, e.g. the third
        // name selects model row 2.
        fWindow->InvListView()->selectionModel()->setCurrentIndex(
            fWindow->ListModel()->index(static_cast<int>(it - names.begin()), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    bool IsListed(const std::string& aFileName) const {
        const auto names = Listed();
        return std::find(names.begin(), names.end(), aFileName) != names.end();
    }
    void AddArchive(const std::filesystem::path& aFolder) {
        std::filesystem::create_directories(aFolder);
        // The folder is stored with a trailing slash and saved at once, so a window opened
        // afterwards finds it in the settings.
        ArchiveDefList().AddItem(QString(), QString::fromStdString(aFolder.string() + "/"));
        ArchiveDefList().SaveToRegistry();
    }
    // A recording written elsewhere and moved in at once, as a copy finished elsewhere.
    std::string MoveInRecording(const std::filesystem::path& aFolder, const std::string& aName,
                                std::uint64_t aRecordId, const std::string& aPatient = "Ivanov") {
        // The recording is finished in the staging folder and then renamed into place, so the
        // archive folder never sees a partly written file.
        const std::filesystem::path staged = fDir / "staging" / aName;
        WriteCardRecording(staged, TRecordingCard{aRecordId, aPatient});
        const std::filesystem::path target = aFolder / aName;
        std::filesystem::rename(staged, target);
        return target.string();
    }

    TTestDispatcher fDispatcher;
    TFakeClock fClock;
    TFakeNotifier fNotifier;
    TFakePicker fPicker;
    TFakePresenter fPresenter;
    TFakeRunner fRunner;
    TArchiveFormOptions fOptions;
    std::unique_ptr<TArchiveForm> fWindow;

private:
    IClock* fPrevClock = nullptr;
    INotifier* fPrevNotifier = nullptr;
    IFilePicker* fPrevPicker = nullptr;
    IMessageBoxPresenter* fPrevPresenter = nullptr;
    IDialogRunner* fPrevRunner = nullptr;
};

} // namespace kestrova::test
