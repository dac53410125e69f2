#pragma once
// The archive window: the recordings of the archive folders as a list over the archive
// database, the choice of folder, the filter box, and the watch of the folders that brings
// new recordings and delivery receipts in as they arrive. Below the list stand the strip
// editor and the record's information and conclusion pages, which the record view fills.
//
// Threads: the folder watches raise their events on their own threads; those handlers
// call the database there and hand everything that touches the window to the main thread
// through fGuard. The change timer and the scan report on the main thread.
// Destruction: in-use waits woken, monitors stopped and joined, the change timer
// finished, the scan terminated and joined, the guard cancelled; then the widgets go.

#include "app/ArchiveDeviceSync.h"
#include "app/ArchiveList.h"
#include "app/ArchiveListRows.h"
#include "app/ArchiveMarks.h"
#include "app/SerialQueue.h"
#include "app/UpdateDialogs.h"
#include "archive/import/DirMon.h"
#include "archive/import/UpdateInvList.h"
#include "base/MainThread.h"
#include "base/TimerThread.h"
#include "ui/KV2SignalViewButtonPanel.h"
#include "ui/yLocl.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QLocalServer;
class QLocalSocket;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QTreeView;
class QWidget;

namespace kestrova {

class TEcgSignalFilter;
class TFileInfo;
class TkvSignalEditor;
class TPanelEx;
class TVadAzoSignal;

enum TViewMode { vmKV = 0, vmStation = 1, vmQeb = 2 };

// What tests change; the program takes the defaults.
struct TArchiveFormOptions {
    // The per-user data folder holding "config.ini"; empty: the user's data folder + "Kestrova".
    std::filesystem::path AppDataPath{};
    // The change timer fires this long after the last change of a recording.
    std::uint32_t ChangeDelay = 1'500;
    // Notices (sound, flash, tray) come at most once in this many milliseconds.
    std::uint32_t NoticeGap = 5'000;
    // How long a watch handler waits for a file that another program holds open.
    std::chrono::milliseconds InUseLimit{30'000};
    // How long the in-use wait sleeps between looks.
    std::chrono::milliseconds InUsePoll{100};
    // Starts one folder's monitor; empty: TDirMon::Start.
    std::function<void(TDirMon&)> StartMonitor{};
    // Whether the window answers the reload request on its local socket.
    bool ListenForReload = true;
    // A new recording shown this long becomes viewed.
    std::chrono::milliseconds NewDelay{500};
    // Makes the syncer of one device synchronisation; empty: the recorder on USB.
    TDeviceSyncFactory MakeDeviceSync{};
    // The program's file, started again after a language switch, and its folder (with a
    // trailing "/") holding the "language" folder and the fetcher; empty: the running program's.
    QString ProgramFile{};
    QString ProgramFolder{};
    // The language code the opener runs in, whose item the language menu checks.
    int LangCode = lcRussian;
};

// The local socket name of the archive window of a data folder, and the one request it
// answers: the archive folder definitions are read again from the settings.
QString ArchiveReloadServerName(const QString& aAppDataPath);
inline constexpr char cArchiveReloadRequest[] = "reload\n";

class TArchiveForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int cHelpContext = 8100;
    static constexpr int cInfoPanelWidth = 367;

    explicit TArchiveForm(IMainThreadDispatcher& aDispatcher, QWidget* aParent = nullptr,
                          TArchiveFormOptions aOptions = {});
    ~TArchiveForm() override;

    void SetViewMode(TViewMode aValue);
    TViewMode ViewMode() const { return fViewMode; }
    void SetPaletteCode(int aCode);
    // The recording the user chose to open, read by the opener after the window closed.
    const QString& SelectedFileName() const { return fSelectedFileName; }
    // The viewer mode's start window first; true when the window is to be shown.
    bool InitForm();
    // InitForm, then the window modally; the dialog's result, Rejected when not shown.
    int ShowArchive();

    // Folder choice.
    void UpdateComvoBox();
    void ArchiveComvoBoxChange(int aIndex);
    void UpdatePathList();
    void PathActionExecute();
    // Reads the folder definitions again from the settings, then the folder choice.
    void ReloadArchiveDefs();
    // The patient list; its choice becomes the patient of new recordings.
    void PatientsActionExecute();

    // The list.
    void LoadList();
    void FillTable();
    void InvListViewColumnClick(int aColumn);
    bool PauseUpdate() const { return fPauseUpdate; }
    void SetPauseUpdate(bool aValue) { fPauseUpdate = aValue; }
    bool ScanRunning() const { return fUpdateInvListThread != nullptr; }
    // The scan thread still works; false once its end is on the way to the main thread.
    bool ScanWorking() const { return fUpdateInvListThread && fUpdateInvListThread->Working(); }
    // Scans started since creation.
    int ScanCount() const { return fScanCount; }
    // Every row, all fetched.
    const TFileItemList& TableList() const { return fTableList.All(); }
    const std::vector<std::string>& PathList() const { return fPathList; }
    int SortedColumn() const { return fSortedColumn; }
    bool Ascending() const { return fAscending; }
    // The folder the list query is limited to; empty for all.
    std::string QueryFolder() const;
    // Folders that could not be watched, each with the reason.
    const QStringList& UnwatchedFolders() const { return fUnwatched; }

    // Notices.
    bool NotificationSound() const { return fNotificationSound; }
    void NotificationSoundActionExecute();
    void NotificationSoundChooseFile();

    // Geometry.
    void SizeUpActionExecute();
    void SizeRestoreActionExecute();
    void SizeDownActionExecute();
    void ToggleInfoPanel();
    int DefaultProcHeight() const { return fDefaultProcHeight; }
    int UpProcHeight() const { return fUpProcHeight; }
    int DownProcHeight() const { return fDownProcHeight; }
    int BottomPanelHeight() const;

    QTreeView* InvListView() const { return fInvListView; }
    TArchiveListModel* ListModel() const { return fModel; }
    QComboBox* ArchiveComvoBox() const { return fArchiveComvoBox; }
    QLineEdit* FilterEdit() const { return fFilterEdit; }
    bool FilterShowsPrompt() const { return fFilterPrompt; }
    QWidget* BottomPanel() const { return fBottomPanel; }
    QTabWidget* InfoPageControl() const { return fInfoPageControl; }
    TPanelEx* HidePanel() const { return fHidePanel; }
    QProgressBar* ProgressBar() const { return fProgressBar; }
    QStatusBar* StatusBar() const { return fStatusBar; }
    QLabel* StatusPanel(int aIndex) const;
    TkvSignalEditor* SignalEditor() const { return fSignalEditor; }
    QSystemTrayIcon* TrayIcon() const { return fTrayIcon; }
    // A command by its object name ("OpenAction", "PrintAction", ...); none when unknown.
    QAction* Action(const QString& aName) const;
    QMenu* ServiceMenu() const { return fServiceMenu; }

    // Service commands.
    void SyncDeviceActionExecute();
    void ReportActionExecute();
    // The RR and NN intervals of the selected recordings into a chosen folder.
    void ExportRrActionExecute();
    void PrintActionExecute();
    // Only while the list has the focus.
    void DeleteActionExecute();
    void MarkActionExecute(TMarkKind aKind);
    // Closes the window naming the selected recording; in vmKV a recording not yet
    // imported is imported first.
    void OpenActionExecute();
    // vmKV: the selected recordings into Holter data files, with the view filters switched on.
    void ImportActionExecute();
    bool OpenAfterLoad() const { return fOpenAfterLoad; }
    void FetcherActionExecute();
    const QString& FetcherPath() const { return fFetcherPath; }
    // 9 English, 22 Ukrainian, others Russian.
    void SetLangCode(int aLangCode, bool aAskRestart);
    // Checks the language menu's item of the language the code runs the program in.
    void CheckLanguage(int aLangCode);
    void AboutActionExecute();
    void SendEmailActionExecute();
    void WebSiteActionExecute();
    void OpenPrivacyActionExecute();
    void CheckForUpdatesActionExecute(bool aSilent = false);
    // The heart-rate variability of the open recording from the editor's marker.
    void ShowHrvActionExecute();
    TUpdateDialogs& UpdateDialogs() const { return *fUpdateDialogs; }
    QString ProgramFile() const;
    QString ProgramFolder() const;
    QString LanguageFolder() const { return ProgramFolder() + QStringLiteral("language/"); }

    // The record view and its conclusion.
    void ShowRecord(const TFileItem* aItem);
    void ShowInfo(const TFileInfo* aInfo);
    void ShowMessages(std::int64_t aRecordId, bool aFillEditor = true);
    void UpdateSendButton();
    void ConclusionMemoChange();
    // Stores the editor text in the recording shown; false (the error shown) when it cannot.
    bool SaveConclusion();
    void SaveConclusionButtonClick();
    void SendButtonClick();
    void ConslusionsMemoKeyPress(const QString& aText);
    void HFilterChange(TViewFilterTypeSet aValue);
    void HFlipChangeRequest();
    void NotifyNewRec();
    TVadAzoSignal* VadAzoSignal() const { return fVadAzoSignal.get(); }
    TEcgSignalFilter* FilterSignal() const { return fFilterSignal.get(); }
    TViewFilterTypeSet ViewFilterTypeSet() const { return fViewFilterTypeSet; }
    bool SendRunning() const { return fSendRunning; }
    bool NewRecNotifyRunning() const { return fNewRecNotifyRunning; }
    // No draft save or send queued or running.
    bool MessagesIdle() const { return fMessageQueue->Idle() && fPendingMessageTasks == 0; }
    const std::string& SelectedFile() const { return fSelectedFile; }
    QTimer* NewTimer() const { return fNewTimer; }
    QPlainTextEdit* ConclusionMemo() const { return fConclusionMemo; }
    QPlainTextEdit* ConslusionsMemo() const { return fConslusionsMemo; }
    QLabel* LeftLabel() const { return fLeftLabel; }
    QPushButton* SendButton() const { return fSendButton; }
    QPushButton* SaveConclusionButton() const { return fSaveConclusionButton; }
    // An information page field by name.
    QWidget* InfoField(const char* aName) const;

    // The folder monitors' handlers, run on their watch threads.
    bool HOnChangeDirMon(const std::string& aFileName);
    bool HOnCreatedDirMon(const std::string& aFileName);
    bool HOnDeletedDirMon(const std::string& aFileName);
    bool HOnRenamedDirMon(const std::string& aOldName, const std::string& aNewName);
    bool HOnModifiedDirMon(const std::string& aFileName);

protected:
    void showEvent(QShowEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

public slots:
    void done(int aResult) override;

private:
    enum class TWaitResult { wrFree, wrTimedOut, wrStopped };

    void CreateControls();
    void CreateActions();
    void CreateMenus();
    void CreateBottomPanel();
    QAction* MakeAction(const char* aName, const QString& aCaption, const QIcon& aIcon = {});
    QString GetKvProgramDataPath();
    void SetWindowState();
    void FormClose();
    void SetBottomPanelHeight(int aHeight);

    // The monitors of fPathList: every folder that can be watched is.
    void StartMonitors();
    void StopMonitors();
    // A list query that failed is said in the status bar, and once in a message box,
    // instead of passing for an empty archive; a query that reads clears it.
    void ShowListError(bool aFailed);
    void HEndUpdate();
    void HProgressUpdateList(TProgressEventMode aMode, std::int32_t aValue);
    void HOnChangeDirTimer();
    void RestartChangeTimer();
    void PlayNotice();
    void UpdateSoundButton();
    std::uint32_t TickCount() const;

    TWaitResult WaitWhileInUse(const std::string& aFileName);

    void InvListViewChange();
    void InvListViewSelectItem();
    void InitSignalEditor();
    // The filter set into the filter signal, without redrawing; HFilterChange also stores
    // it in the settings, so opening a recording writes none.
    void ApplyFilters(TViewFilterTypeSet aValue);
    void HNewTimer();
    void ShowSendError(const QString& aErrorText);
    void HSendEnd(std::int64_t aRecordId, bool aSent, const QString& aErrorText);
    void SetInfoText(const char* aName, const QString& aText);
    void SetFilterPrompt();
    void FilterEditChange();
    void SelectAllRows();
    // The selected rows' indices, ascending.
    std::vector<int> SelectedRows() const;
    void HSyncEnd();
    // The row of the current index when it is selected, else the first selected row.
    TFileItem* SelectedItem() const;
    // With fOpenAfterLoad set (an import or a synchronisation ended): cleared, and the
    // selected row, once loaded, closes the window with its record number.
    void OpenLoadedSelection();
    void StartReloadServer();
    void ReadReloadRequest(QLocalSocket* aSocket);

    IMainThreadDispatcher& fDispatcher;
    TArchiveFormOptions fOptions;
    bool fRegistryKeyExisted = false;
    TPanelEx* fHidePanel = nullptr;
    bool flock = false;
    std::uint32_t fPrevPlayTime = 0;
    bool fNotificationSound = true;
    TDirMonList fDirMonList;
    QString fAppDataPath;
    std::filesystem::path fIniFileName;
    std::vector<std::string> fPathList;
    int fSortedColumn = -1;
    bool fAscending = true;
    std::unique_ptr<TUpdateInvListThread> fUpdateInvListThread;
    std::unique_ptr<TUpdateInvListThread> fFinishedScan; // ended, freed outside its own call
    bool fRescanWanted = false;
    int fScanCount = 0;
    QString fKvProgramDataPath;
    TArchiveListRows fTableList;
    std::string fSelectedFile;
    TViewMode fViewMode = vmKV;
    int fDefaultProcHeight = 0;
    int fUpProcHeight = 0;
    int fDownProcHeight = 0;
    // The strip height asked for before the panes had their size; set at the first show.
    std::optional<int> fPendingBottomHeight;
    QString fSelectedFileName;
    std::unique_ptr<TTimerThread> fChangeDirTimer;
    bool fPauseUpdate = false;
    bool fClosed = false;
    QString fFormCaption;
    QStringList fUnwatched;
    QString fListError; // the failure of the list query last said, empty while it reads
    bool fFilterPrompt = false;
    bool fOpenAfterLoad = false;
    QString fFetcherPath;
    std::unique_ptr<TUpdateDialogs> fUpdateDialogs;

    // In-use waits of the watch handlers: woken when the monitors stop.
    std::mutex fWaitLock;
    std::condition_variable fWaitWake;
    bool fStopWaits = false;
    // Recordings whose wait ran out: their later close after writing restarts the timer.
    std::set<std::string> fAbandoned;

    // Controls.
    QMenuBar* fMenuBar = nullptr;
    QMenu* fFileMenu = nullptr;
    QMenu* fServiceMenu = nullptr;
    QMenu* fHelpMenu = nullptr;
    QMenu* fListPopupMenu = nullptr;
    QAction* fHelpSeparator = nullptr;
    QToolBar* fToolBar = nullptr;
    QToolBar* fDocToolBar = nullptr;
    QLabel* fPathLabel = nullptr;
    QComboBox* fArchiveComvoBox = nullptr;
    QLineEdit* fFilterEdit = nullptr;
    QTreeView* fInvListView = nullptr;
    TArchiveListModel* fModel = nullptr;
    QSplitter* fSplitter = nullptr;
    QWidget* fBottomPanel = nullptr;
    QWidget* fSignalPanel = nullptr;
    TkvSignalEditor* fSignalEditor = nullptr;
    QTabWidget* fInfoPageControl = nullptr;
    QStatusBar* fStatusBar = nullptr;
    QProgressBar* fProgressBar = nullptr;
    QSystemTrayIcon* fTrayIcon = nullptr;
    QLocalServer* fReloadServer = nullptr;
    std::vector<QAction*> fActions;

    // The record view. The recording shown (fShown...) is what conclusions, drafts and sends
    // belong to, whatever rows the list has selected.
    std::unique_ptr<TVadAzoSignal> fVadAzoSignal;
    std::unique_ptr<TEcgSignalFilter> fFilterSignal;
    TViewFilterTypeSet fViewFilterTypeSet = 0;
    QTimer* fNewTimer = nullptr;
    std::int64_t fShownRecordId = 0;
    std::uint64_t fShownRecordNo = 0;
    std::string fShownSender;
    bool fSendRunning = false;
    bool fNewRecNotifyRunning = false;
    bool fNewRecNotifyWanted = false;
    int fPendingMessageTasks = 0; // draft saves whose completion has not run yet
    QPlainTextEdit* fConclusionMemo = nullptr;
    QPlainTextEdit* fConslusionsMemo = nullptr;
    QLabel* fLeftLabel = nullptr;
    QPushButton* fSendButton = nullptr;
    QPushButton* fSaveConclusionButton = nullptr;
    // Draft saves and sends, one after another; the new-record pushes on their own.
    // Finished in the destructor, so their files and marks are complete before it returns.
    std::unique_ptr<TSerialQueue> fMessageQueue;
    std::unique_ptr<TSerialQueue> fNotifyQueue;

    // Last: cancelled in the destructor before anything its calls touch is freed.
    TCallGuard fGuard;
};

} // namespace kestrova
