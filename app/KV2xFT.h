#pragma once
// The recorder window: the program's main window, its folders, settings file and
// settings values, command line, weekly update check, language switch, help, about and
// privacy commands, and the debug panel with its log file. The connection, the live view,
// the recorder commands and the file recorder hang on this frame.

#include "app/UpdateDialogs.h"
#include "base/MainThread.h"
#include "link/BasePortDiscovery.h"
#include "platform/settings/SettingsStore.h"
#include "ui/GroupProg.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFile;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace kestrova {

class TBufEcgDataProcessor;
class TBsecRecordFile;
class TFirmwareUpdater;
struct TArchiveFormOptions;
class TDataProcessor;
class TElectrodesColorCode;
class TFileRecorder;
class TkvECG12AnalFrame;
class TkvSignalEditor;
class TLocl;

// ---- Plain routines ----

// The user's application-data folder followed by "Kestrova/"; created when aCreate and
// missing. Empty when the system names no such folder.
QString GetRoamingUserAppDataPath(bool aCreate);
// The user's documents folder followed by "Kestrova/"; likewise.
QString GetUserPersonalPath(bool aCreate);
// Readers give the default on any error.
QString GetStrParamFromIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                               const QString& aDefault);
std::int32_t GetIntParamFromIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                                    std::int32_t aDefault);
// Writers answer false when the value could not be stored.
bool SetStrParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                          const QString& aValue);
bool SetIntParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                          std::int32_t aValue);
bool SetBoolParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey, bool aValue);
// True when "chk.tmp" can be created new in the folder; the probe is removed at once.
bool IsDirectoryWriteable(const QString& aFolder);
// Whether the process runs under a debugger (a tracer is attached).
bool DebuggerPresent();
// Opens the archive database in the data folder; the error, naming the file, when it
// cannot be opened, else empty.
QString OpenArchiveDatabase(const QString& aDataFolder);
// TDateTime (days since 1899-12-30) of a local date and time, and back.
double DateTimeToValue(const QDateTime& aValue);

// Where the window finds the program and the user's folders; the program's own by
// default, temporary folders in tests.
struct TFuncTestEnvironment {
    QString ProgramFile;   // the program's own file, started again by the language switch
    QString ProgramFolder; // with a trailing "/"
    QString DataFolder;    // with a trailing "/"; created by the start block
    QString DocumentsFolder;
    std::function<bool(const QString&)> IsWriteable = IsDirectoryWriteable;
    QStringList Arguments; // the command-line arguments after the program's name
    // The system's language code (9, 19, 22 or another).
    int SystemLangCode = 0;
};
// The running program's environment with the given arguments.
TFuncTestEnvironment ProgramEnvironment(const QStringList& aArguments);

inline const QString cConfigSection = QStringLiteral("Configuration");
inline const QString cFormSection = QStringLiteral("ECGFuncTestForm");
// Lines the debug panel keeps.
inline constexpr int cDebugMemoLines = 10000;
// A week, in days, between silent update checks.
inline constexpr double cUpdateCheckPeriodDays = 168.0 / 24.0;

class TkvECGFuncTestForm : public QMainWindow {
    Q_OBJECT
public:
    // Creation runs FormCreate.
    TkvECGFuncTestForm(IMainThreadDispatcher& aDispatcher, TFuncTestEnvironment aEnvironment,
                       QWidget* aParent = nullptr);
    ~TkvECGFuncTestForm() override;

    // ---- Folders and settings ----
    QString AppDataPath();
    QString PersonalPath();
    QString GetIniFileName();
    bool MrxMode() const { return fMrxMode; }
    QString ProgRegistryPath() const { return fProgRegistryPath; }
    QString RecPath() const { return fRecPath; }
    // Creates the folder when missing (raising when it cannot be), tells the archive folder
    // list of a change, and stores it.
    void SetRecPath(const QString& aFolder);
    // Button ">": a folder chosen by the user becomes the records folder.
    void PathButtonClick();

    // ---- Life cycle ----
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();

    // ---- Update ----
    void CheckForUpdates(bool aSilent);
    bool HUpdateResult(std::int32_t aKind, std::int32_t aValue, const QString& aText1, const QString& aText2);
    // Called on the download thread.
    bool HUpdateWork(std::int32_t aPercent, bool aDone);
    TProgForm* ProgForm() const { return fUpdateDialogs->ProgForm(); }

    // ---- Language and help ----
    void SetLangCode(int aLangCode, bool aAskRestart);
    int LangCode() const { return fLangCode; }
    void HelpActionExecute();
    void PrivacyActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();

    // ---- Debug panel and log ----
    void SetShowLog(bool aVisible);
    bool GetShowLog() const;
    void AddDebugMessage(const QString& aText);
    void InitLog();
    QString LogFileName() const;
    void btnHideDebugClick();
    void btnClearDebugClick();
    void cbFullLogClick();
    void ExceptionTestButtonClick() {}
    void HLogEvent(const QString& aText) { AddDebugMessage(aText); }
    void HLineLengthChange();

    // ---- Connection frame ----
    void SetCableCode(int aCode);
    int CableCode() const { return fCableCode; }
    int MeasFreq() const { return fMeasFreq; }
    QString PortAddress() const { return fPortAddress; }
    // Starts looking for the recorder with this address; the connecting display runs.
    void Discovery(const QString& aAddress);
    // The discovery found the recorder (main thread).
    void HPortComplete(std::unique_ptr<TBasePort> aPort);
    void PortStatusUpdate();
    void ConnectActionExecute();
    void SelectPort();
    // Opens a recording in the strip editor (given on the command line, chosen, or just
    // recorded); one that cannot be opened is named in an error and the one shown stays.
    bool OpenZarFile(const QString& aFileName);
    QString OpenedFile() const { return fOpenedFile; }
    // Opens the current processor's port; an error is shown after a manual connect.
    void OpenPort();
    void HConnect();
    void HDisconnect();
    void StatusShapeMouseUp();

    // ---- Processor events and controls ----
    void PrepareFuncTest(TBufEcgDataProcessor* aProcessor);
    void HUpdateRecorderInfo();
    void HOnBatteryEvent();
    void HOnCableNotConnected();
    void HStartTransfer();
    void HCancelTransfer();
    void SetFilter(std::uint16_t aWord);
    std::uint16_t LoadFilters();
    void SaveFilters(std::uint16_t aWord);
    void FilterButtonClick(int aButton);
    void MrxFilterCheckBoxClick();
    void SetGainCode(std::int32_t aCode);
    void GainRadioClick(int aIndex);
    void SetEnableECGPanel(bool aFlag);
    void SetCableSupport(std::uint32_t aMask);
    void SetModelCableSupport();
    void CableComboBoxChange();
    void ElectrodesEnableCheckBoxClick();
    void BeepCheckBoxClick();
    void AmpMeasSpeedButtonClick();
    void SpeedMeasSpeedButtonClick();
    void EraserSpeedButtonClick();

    // ---- Live view and recording ----
    void StartEcgActionExecute();
    void DoSendFuncTestCommand();
    void StopEcg();
    void DoSendCancelTransfer();
    void DoShowFTStart();
    void DoShowFTFinish();
    // The idle handler: labels, electrode blink, marker and repaint, on a timer at the
    // display's refresh (Qt has no idle event, and a zero-interval timer keeps a core busy).
    void FuncTestIdleProc();
    std::int32_t Convert_msToTimeCount(std::int64_t aMs);
    std::int32_t EditorMeasFreq();
    void RecordActionExecute();
    void StartRecording();
    void StopRecording();
    void RecTimerTimer();
    std::int64_t GetSelectedPatient() const;
    std::int64_t GetSelectedDoctor() const;

    // ---- Holter investigation and power ----
    void StartInvButtonClick();
    void HolterInvChangeButtonClick();
    void SetHolterModeButtonClick();
    void HOnRecordingState();
    void PowerOffDeviceActionExecute();

    // ---- Firmware (debug panel) ----
    void Flash0ButtonClick();
    void Flash1ButtonClick();
    void FlashEcgButtonClick();
    void HStartBootloader();
    TFirmwareUpdater* FirmwareUpdater() const { return fFirmware; }

    // ---- Patients and doctors ----
    void PatientsActionExecute();
    void DoctorsActionExecute();
    void SetSelectedPatient(std::int64_t aId);
    void UpdatePatientInfo();
    void UpdateDoctorInfo();
    void HOnPatientInfo();
    QLabel* PatientLabel() const { return fPatientLabel; }
    QLabel* DoctorLabel() const { return fDoctorLabel; }

    // ---- Recording commands ----
    void OpenActionExecute();
    void HFlipChangeRequest();
    void ExportRrActionExecute();
    void ShowHrvActionExecute();
    void PrintActionExecute();
    void ArchiveActionExecute();
    // The window's menu commands and buttons by object name.
    QAction* Action(const char* aName) const;
    QPushButton* Button(const char* aName) const;
    // The archive window's options (tests shorten its periods and keep it off the socket).
    std::function<void(TArchiveFormOptions&)> fOnArchiveOptions;

    // ---- For the tests ----
    TMultiPortDiscovery* PortDiscovery() const { return FDiscovery.get(); }
    TBasePort* FoundPort() const { return fFoundPort.get(); }
    QPlainTextEdit* DebugMemo() const { return fDebugMemo; }
    QWidget* DebugPanel() const { return fDebugPanel; }
    QCheckBox* FullLogCheckBox() const { return fFullLogCheckBox; }
    QCheckBox* ScrollingCheckBox() const { return fScrollingCheckBox; }
    QAction* LangAction(int aLangCode) const;
    QAction* SaveAction() const { return fSaveAction; }
    QLabel* StatusPanel(int aIndex) const;
    QLabel* RecorderLabel() const { return fRecorderLabel; }
    QLabel* VersionLabel() const { return fVersionLabel; }
    TkvSignalEditor* SignalEditor() const { return fSignalEditor; }
    TElectrodesColorCode* EColorCode() const { return fEColorCode; }
    TkvECG12AnalFrame* AnalysisFrame() const { return fECG12Frame; }
    QWidget* Panel(const char* aName) const;
    QPushButton* ConnectButton() const { return fConnectButton; }
    QComboBox* CableComboBox() const { return fCableComboBox; }
    bool Closing() const { return fClose; }
    TBufEcgDataProcessor* EcgProcessor() const { return fEcgProcessor; }
    TFileRecorder* FileRecorder() const { return fFileRecorder.get(); }
    TBsecRecordFile* OpenedRecording() const { return fRecordFile.get(); }
    bool FuncTestMovie() const { return fFuncTestMovie; }
    bool IdleHandlerInstalled() const;
    QPushButton* StartButton() const { return fStartButton; }
    QPushButton* RecordButton() const { return fRecordButton; }
    QLineEdit* MaxTimeEdit() const { return fMaxTimeEdit; }
    QTimer* IdleTimer() const { return fIdleTimer; }
    QTimer* RecTimer() const { return fRecTimer; }
    QFrame* StatusShape() const { return fStatusShape; }
    QToolButton* FilterButton(int aButton) const;
    QRadioButton* GainRadio(int aIndex) const;

    // Run once the window has closed; the program ends its event loop there, whatever
    // nested loop (a modal dialog, a message) the close came from.
    std::function<void()> fOnClosed;
    // Delay of the rediscovery after the window is shown.
    int fRediscoverDelayMs = 500;
    // The monotonic clock in ms of the live view and the recording time.
    std::function<std::int64_t()> fTickMs;
    // Period of the idle handler: the display's refresh.
    static constexpr int cIdlePeriodMs = 16;
    // Each new processor is handed here before its port is opened (tests shorten its periods).
    std::function<void(TBufEcgDataProcessor&)> fOnNewProcessor;

protected:
    void showEvent(QShowEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void BuildControls();
    void BuildMenus();
    QWidget* BuildRightColumn();
    QWidget* BuildDebugPanel();
    QString Row(int aRow) const;
    // INI writes that fail are logged and the caller goes on.
    void WriteIniInt(const QString& aKey, std::int32_t aValue);
    void WriteIniStr(const QString& aKey, const QString& aValue);
    void WriteIniBool(const QString& aKey, bool aValue);
    void SetCableCodeCombo(int aCode);
    // Captions taken from the text table, after each language load.
    void ApplyRowTexts();
    // Runs a handler's work; an error is logged and dropped.
    void Guarded(const std::function<void()>& aWork);
    // Runs a command's work; an error is shown to the user.
    void Shown(const std::function<void()>& aWork);
    void ConnectingTimerTimer();
    // The one path that ends everything using the processor: the idle handler, a recording
    // (as Save ends it), the file recorder's hold on it and the editor's, when it shows it.
    void EndProcessorUse();
    // Ends its use, closes its port and frees it; deferred while its port is opening.
    void FreeProcessor();
    // After OpenPort returns: what came in meanwhile (a close, a new port).
    void RunDeferred();
    void ShowError(const QString& aText);
    bool EditorShowsProcessor() const;
    // Enables the commands that need an open recording.
    void EnableRecordingCommands();
    // The recording the editor no longer shows goes, and the commands that need it with it.
    void FreeRecording();
    // Commands a live view locks: Open, the archive and the Holter start.
    void EnableLiveLockedCommands(bool aEnabled);
    QString LanguageFolder() const;

    IMainThreadDispatcher& fDispatcher;
    TCallGuard fGuard;
    TFuncTestEnvironment fEnv;

    bool fMrxMode = false;
    QString fProgRegistryPath;
    QString fAppDataPath;
    QString fPersonalPath;
    QString fRecPath;
    QString fPortAddress;
    int fCableCode = 0;
    int fMeasFreq = 250;
    int fLangCode = 0;
    QString fOpenedFile;
    bool fClose = false;
    bool fShown = false;
    bool fManualConnect = false;
    bool fConnecting = false;
    bool fBlink = false;
    bool fLockComb = false;
    std::unique_ptr<QFile> fLogWriter;
    std::unique_ptr<TUpdateDialogs> fUpdateDialogs;
    std::unique_ptr<TMultiPortDiscovery> FDiscovery;
    std::unique_ptr<TBasePort> fFoundPort;         // the port the discovery found, until a processor takes it
    TBufEcgDataProcessor* fEcgProcessor = nullptr; // the live processor, when one exists; owned
    bool fOpeningPort = false; // the processor's OpenPort runs (it may run events meanwhile)
    bool fFreePending = false; // the processor is to go once OpenPort returns
    bool fPortPending = false; // fFoundPort came while OpenPort ran
    bool fFuncTestMovie = false;
    std::int64_t fFuncTestT0 = 0;
    bool fCableNotConnected = false;
    std::unique_ptr<TFileRecorder> fFileRecorder;
    std::unique_ptr<TBsecRecordFile> fRecordFile; // the recording the editor shows
    TFirmwareUpdater* fFirmware = nullptr;        // owned by the window
    QTimer* fIdleTimer = nullptr;
    QLabel* fHRLabel = nullptr;
    QLabel* fFPSLabel = nullptr;

    // Controls.
    QLabel* fStatusPanel0 = nullptr;
    QLabel* fStatusPanel1 = nullptr;
    TkvSignalEditor* fSignalEditor = nullptr;
    QWidget* fSignalPanel = nullptr;
    QWidget* fAnalysisPanel = nullptr;
    TkvECG12AnalFrame* fECG12Frame = nullptr;
    QWidget* fDebugPanel = nullptr;
    QPlainTextEdit* fDebugMemo = nullptr;
    QCheckBox* fFullLogCheckBox = nullptr;
    QCheckBox* fScrollingCheckBox = nullptr;
    QWidget* fElectrodesPanel = nullptr;
    TElectrodesColorCode* fEColorCode = nullptr;
    QCheckBox* fBeepCheckBox = nullptr;
    QComboBox* fCableComboBox = nullptr;
    QProgressBar* fBatteryGauge = nullptr;
    QFrame* fStatusShape = nullptr;
    QPushButton* fStartButton = nullptr;
    QPushButton* fRecordButton = nullptr;
    QPushButton* fConnectButton = nullptr;
    QPushButton* fExitButton = nullptr;
    QLineEdit* fMaxTimeEdit = nullptr;
    QToolButton* fPathButton = nullptr;
    QLabel* fPatientLabel = nullptr;
    QLabel* fDoctorLabel = nullptr;
    QLabel* fRecorderLabel = nullptr;
    QLabel* fVersionLabel = nullptr;
    QAction* fSaveAction = nullptr;
    QAction* fStartAction = nullptr;
    QAction* fConnectAction = nullptr;
    QAction* fPowerOffAction = nullptr;
    QAction* fLangEnglish = nullptr;
    QAction* fLangRussian = nullptr;
    QAction* fLangUkrainian = nullptr;
    QTimer* fRecTimer = nullptr;
    QTimer* fConnectingTimer = nullptr;
};

} // namespace kestrova
