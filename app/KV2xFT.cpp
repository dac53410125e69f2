/*
 * Runs the recorder window. It builds its widgets in code and reads its settings from config.ini
 * and the registry. It finds a recorder port through a discovery object and wraps that port in a
 * TBufEcgDataProcessor, which feeds a live ECG strip in the signal editor. TFileRecorder writes
 * the stream to .zar files, which open back into the same editor. Commands run through Guarded.
 * Processor and discovery callbacks that may arrive from another thread are posted back through
 * fGuard. fOpeningPort, fFreePending and fPortPending hold back a processor free or a newly found
 * port while OpenPort is still on the stack, and RunDeferred carries them out once OpenPort
 * returns. A mode read from config.ini hides most panels and the menu, records every live view and
 * saves a capture only on command.
 */
#include "app/KV2xFT.h"

#include "app/AppHelp.h"
#include "app/ArchiveHelpMenu.h"

#include "app/AppServices.h"
#include "app/ArchiveLanguage.h"
#include "app/DiscoveryServices.h"
#include "app/FileRecorder.h"
#include "app/FirmwareCommands.h"
#include "app/HolterCommands.h"
#include "app/KV2ASel.h"
#include "app/LiveControls.h"
#include "app/PortSelect.h"
#include "app/RecorderPatients.h"
#include "app/RecordingCommands.h"
#include "app/RecordingHrv.h"
#include "app/UpdateServices.h"
#include "archive/ArchiveClientDB.h"
#include "archive/import/KV2ADefs.h"
#include "base/DateTime.h"
#include "base/Debug.h"
#include "base/Errors.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/settings/IniFile.h"
#include "platform/settings/RegFunc.h"
#include "signal/BsecRecordFile.h"
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"
#include "ui/KV2ECG12cmp.h"
#include "ui/KV2ElectrodesColorCode.h"
#include "ui/KV2SigView.h"
#include "ui/SimpleVersion.h"
#include "ui/WindowState.h"
#include "ui/XMMF.h"
#include "ui/frECG12Anal.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace kestrova {

// ---- Plain routines -------------------------------------------------------------------

namespace {

// Adds one trailing slash so that file names can be appended: "/a/b" gives "/a/b/", and a path
// that already ends in a slash is returned unchanged. An empty path stays empty, so an unknown
// folder never turns into the root.
QString WithSlash(const QString& aFolder) {
    if (aFolder.isEmpty() || aFolder.endsWith('/')) return aFolder;
    return aFolder + '/';
}

// Returns a Kestrova folder, ending in a slash, under the given standard location. It is empty
// when the location is unknown or, with aCreate, when the folder cannot be created. A folder that
// already exists is returned without trying to create it.
QString UserFolder(QStandardPaths::StandardLocation aLocation, bool aCreate) {
    const QString base = QStandardPaths::writableLocation(aLocation);
    if (base.isEmpty()) return {};
    const QString folder = WithSlash(QDir(base).filePath(QStringLiteral("Kestrova")));
    if (aCreate && !QDir(folder).exists() && !QDir().mkpath(folder)) return {};
    return folder;
}

// Converts through toStdString, so the path bytes are the UTF-8 form of the QString.
std::filesystem::path FsPath(const QString& aFile) {
    return std::filesystem::path(aFile.toStdString());
}

} // namespace

QString GetRoamingUserAppDataPath(bool aCreate) {
    return UserFolder(QStandardPaths::GenericDataLocation, aCreate);
}

QString GetUserPersonalPath(bool aCreate) {
    return UserFolder(QStandardPaths::DocumentsLocation, aCreate);
}

QString GetStrParamFromIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                               const QString& aDefault) {
    try {
        return TIniFile(FsPath(aFile)).ReadString(aSection, aKey, aDefault);
    } catch (...) {
        return aDefault;
    }
}

std::int32_t GetIntParamFromIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                                    std::int32_t aDefault) {
    try {
        return TIniFile(FsPath(aFile)).ReadInteger(aSection, aKey, aDefault);
    } catch (...) {
        return aDefault;
    }
}

// Write failures come back as false instead of exceptions. The WriteIni helpers below turn a false
// into a debug message.
bool SetStrParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                          const QString& aValue) {
    try {
        return TIniFile(FsPath(aFile)).WriteString(aSection, aKey, aValue);
    } catch (...) {
        return false;
    }
}

bool SetIntParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey,
                          std::int32_t aValue) {
    try {
        return TIniFile(FsPath(aFile)).WriteInteger(aSection, aKey, aValue);
    } catch (...) {
        return false;
    }
}

bool SetBoolParamToIniFile(const QString& aFile, const QString& aSection, const QString& aKey, bool aValue) {
    try {
        return TIniFile(FsPath(aFile)).WriteBool(aSection, aKey, aValue);
    } catch (...) {
        return false;
    }
}

// Tests writability by creating chk.tmp and deleting it at once. A missing folder, a read-only one
// or missing rights all give false, and nothing stays behind after a successful probe.
bool IsDirectoryWriteable(const QString& aFolder) {
    const QByteArray probe = QFile::encodeName(QDir(aFolder).filePath(QStringLiteral("chk.tmp")));
    // Created new, so a probe left behind by someone else makes the folder count as not writable.
    const int fd = ::open(probe.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// Reads the TracerPid line of /proc/self/status. A nonzero pid means a tracer is attached.
bool DebuggerPresent() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                // The value starts after the ten-character "TracerPid:" prefix, and stol skips the
                // tab before it, so "TracerPid:\t0" gives 0. A value stol cannot parse, a missing
                // line or a missing file all give false.
                return std::stol(line.substr(10)) != 0;
            } catch (...) {
                return false;
            }
        }
    return false;
}

// An invalid date gives 0. A time that fails to encode leaves time at 0, so the date alone is
// returned.
double DateTimeToValue(const QDateTime& aValue) {
    const QDate d = aValue.date();
    const QTime t = aValue.time();
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(d.year(), d.month(), d.day(), date)) return 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return date + time;
}

// Gathers what the window takes from its surroundings. The data folder is created here. The
// documents folder is the bare location without the Kestrova subfolder, which PersonalPath adds.
TFuncTestEnvironment ProgramEnvironment(const QStringList& aArguments) {
    TFuncTestEnvironment env;
    env.ProgramFile = QCoreApplication::applicationFilePath();
    env.ProgramFolder = WithSlash(QCoreApplication::applicationDirPath());
    env.DataFolder = GetRoamingUserAppDataPath(true);
    env.DocumentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    env.Arguments = aArguments;
    env.SystemLangCode = GetSysLang();
    return env;
}

// ---- The window -----------------------------------------------------------------------

TkvECGFuncTestForm::TkvECGFuncTestForm(IMainThreadDispatcher& aDispatcher, TFuncTestEnvironment aEnvironment,
                                       QWidget* aParent)
    : QMainWindow(aParent), fTickMs(SteadyTickMs), fDispatcher(aDispatcher), fGuard(aDispatcher),
      fEnv(std::move(aEnvironment)) {
    // The update dialogs come first, then the widgets, then FormCreate, which needs the built
    // widgets such as fVersionLabel and the status panels.
    fUpdateDialogs = std::make_unique<TUpdateDialogs>(*this, aDispatcher);
    BuildControls();
    FormCreate();
}

TkvECGFuncTestForm::~TkvECGFuncTestForm() {
    // The destructor and closeEvent both call FormClose. Its fClose flag makes the teardown run
    // once.
    FormClose();
}

// An index outside ConstList gives an empty string rather than failing, so a caption with an
// unknown row shows blank.
QString TkvECGFuncTestForm::Row(int aRow) const {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

// Chosen on first use and cached: the program folder when it is writable, otherwise the user data
// folder. config.ini, the log folder and the setup folder all hang off this choice.
QString TkvECGFuncTestForm::AppDataPath() {
    if (fAppDataPath.isEmpty())
        fAppDataPath = fEnv.IsWriteable(fEnv.ProgramFolder) ? fEnv.ProgramFolder : fEnv.DataFolder;
    return fAppDataPath;
}

// Uses the same rule for records: Recs/ under a writable program folder, or else a Kestrova folder
// in Documents, created here. With neither available, the path stays empty and the choice is tried
// again on the next call.
QString TkvECGFuncTestForm::PersonalPath() {
    if (fPersonalPath.isEmpty()) {
        if (fEnv.IsWriteable(fEnv.ProgramFolder)) {
            fPersonalPath = fEnv.ProgramFolder + QStringLiteral("Recs/");
        } else if (!fEnv.DocumentsFolder.isEmpty()) {
            fPersonalPath = WithSlash(QDir(fEnv.DocumentsFolder).filePath(QStringLiteral("Kestrova")));
            QDir().mkpath(fPersonalPath);
        }
    }
    return fPersonalPath;
}

QString TkvECGFuncTestForm::GetIniFileName() {
    // config.ini sits in whichever folder AppDataPath picked, so one install can keep it beside
    // the program and another in the user's data folder.
    return AppDataPath() + QStringLiteral("config.ini");
}

QString TkvECGFuncTestForm::LanguageFolder() const {
    return fEnv.ProgramFolder + QStringLiteral("language/");
}

// A failed write is only logged. The window goes on with the value it holds in memory, and the
// next start reads the older one.
void TkvECGFuncTestForm::WriteIniInt(const QString& aKey, std::int32_t aValue) {
    if (!SetIntParamToIniFile(GetIniFileName(), cConfigSection, aKey, aValue))
        AddDebugMessage(
            QStringLiteral("config.ini: \"%1\" could not be written to %2").arg(aKey, GetIniFileName()));
}

void TkvECGFuncTestForm::WriteIniStr(const QString& aKey, const QString& aValue) {
    if (!SetStrParamToIniFile(GetIniFileName(), cConfigSection, aKey, aValue))
        AddDebugMessage(
            QStringLiteral("config.ini: \"%1\" could not be written to %2").arg(aKey, GetIniFileName()));
}

void TkvECGFuncTestForm::WriteIniBool(const QString& aKey, bool aValue) {
    if (!SetBoolParamToIniFile(GetIniFileName(), cConfigSection, aKey, aValue))
        AddDebugMessage(
            QStringLiteral("config.ini: \"%1\" could not be written to %2").arg(aKey, GetIniFileName()));
}

// ---- Layout ---------------------------------------------------------------------------

namespace {

// A framed panel with an object name. Panel() and the mode switch in FormCreate find panels by
// these names.
QWidget* NamedPanel(QWidget* aParent, const char* aName) {
    auto* panel = new QFrame(aParent);
    panel->setObjectName(QLatin1String(aName));
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

// Returns the widget so that creating and naming fit into one expression. Every findChild lookup
// in this window depends on these names.
template <class T> T* Named(T* aWidget, const char* aName) {
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

} // namespace

// Stacks the signal area over the hidden analysis panel and the debug panel, with the right-hand
// column beside the signal area. It then adds the status bar, the three timers and the menus. Each
// timer tick runs through Guarded, so an exception in a tick is logged and the timer keeps
// running.
void TkvECGFuncTestForm::BuildControls() {
    setObjectName(QStringLiteral("kvECGFuncTestForm"));
    setWindowTitle(Row(78));
    resize(1100, 720);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);

    fSignalPanel = Named(new QWidget(central), "SignalPanel");
    auto* signalLayout = new QHBoxLayout(fSignalPanel);
    signalLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fSignalPanel, 1);

    fAnalysisPanel = Named(new QWidget(central), "AnalysisPanel");
    new QVBoxLayout(fAnalysisPanel);
    fAnalysisPanel->hide();
    layout->addWidget(fAnalysisPanel);

    fDebugPanel = BuildDebugPanel();
    fDebugPanel->setParent(central);
    layout->addWidget(fDebugPanel);
    setCentralWidget(central);

    signalLayout->addStretch(1); // the strip editor takes this place at creation
    signalLayout->addWidget(BuildRightColumn());

    fStatusPanel0 = Named(new QLabel(statusBar()), "StatusPanel0");
    fStatusPanel0->setFixedWidth(100);
    fStatusPanel1 = Named(new QLabel(statusBar()), "StatusPanel1");
    fStatusPanel1->setMinimumWidth(600);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(fStatusPanel0);
    statusBar()->addWidget(fStatusPanel1, 1);
    // The filter lets a Ctrl+press on the records-folder panel bring the debug panel back. See
    // eventFilter.
    fStatusPanel1->installEventFilter(this);

    fRecTimer = Named(new QTimer(this), "RecTimer");
    // Every 500 ms the recording timer refreshes the elapsed time and checks the length limit.
    fRecTimer->setInterval(500);
    connect(fRecTimer, &QTimer::timeout, this, [this] { Guarded([this] { RecTimerTimer(); }); });
    fIdleTimer = Named(new QTimer(this), "IdleTimer");
    fIdleTimer->setInterval(cIdlePeriodMs);
    connect(fIdleTimer, &QTimer::timeout, this, [this] { Guarded([this] { FuncTestIdleProc(); }); });
    fConnectingTimer = Named(new QTimer(this), "ConnectingTimer");
    // The connecting timer's period sets the blink rate of the Connect caption while a discovery
    // runs.
    fConnectingTimer->setInterval(500);
    connect(fConnectingTimer, &QTimer::timeout, this,
            [this] { Guarded([this] { ConnectingTimerTimer(); }); });

    BuildMenus();
}

// Builds the fixed-width command column from top to bottom: connection state and battery, the main
// buttons, archive commands, Holter controls, gain and filter buttons, electrodes, cable, rate,
// measuring tools, filter switch and version. Panels hidden here are shown later by recorder
// reports or by the mode.
QWidget* TkvECGFuncTestForm::BuildRightColumn() {
    auto* column = Named(new QWidget(this), "RightPanel");
    column->setFixedWidth(230);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(3);

    auto* battery = NamedPanel(column, "BatteryPanel");
    auto* batteryLayout = new QHBoxLayout(battery);
    fBatteryGauge = Named(new QProgressBar(battery), "BatteryGauge");
    fBatteryGauge->setRange(0, 100);
    fBatteryGauge->setValue(0);
    fStatusShape = Named(new QFrame(battery), "StatusShape");
    fStatusShape->setFixedSize(18, 18);
    fStatusShape->setAutoFillBackground(true);
    // A mouse release on the state square opens port selection when no port is active. See
    // eventFilter and StatusShapeMouseUp.
    fStatusShape->installEventFilter(this);
    batteryLayout->addWidget(fBatteryGauge, 1);
    batteryLayout->addWidget(fStatusShape);
    layout->addWidget(battery);

    auto* buttons = NamedPanel(column, "ButtonsPanel");
    auto* buttonsLayout = new QGridLayout(buttons);
    fStartButton = Named(new QPushButton(Row(2361), buttons), "StartButton");
    fRecordButton = Named(new QPushButton(Row(106), buttons), "RecordButton");
    fConnectButton = Named(new QPushButton(Row(103), buttons), "ConnectButton");
    fExitButton = Named(new QPushButton(QStringLiteral("Выход"), buttons), "ExitButton");
    buttonsLayout->addWidget(fStartButton, 0, 0);
    buttonsLayout->addWidget(fRecordButton, 0, 1);
    buttonsLayout->addWidget(fConnectButton, 1, 0);
    buttonsLayout->addWidget(fExitButton, 1, 1);
    // RecTimerTimer reads this text through MaxRecordSeconds and compares the result with the
    // elapsed seconds of a recording.
    fMaxTimeEdit = Named(new QLineEdit(QStringLiteral("60"), buttons), "MaxTimeEdit");
    fPathButton = Named(new QToolButton(buttons), "PathButton");
    fPathButton->setText(QStringLiteral(">"));
    buttonsLayout->addWidget(fMaxTimeEdit, 2, 0);
    buttonsLayout->addWidget(fPathButton, 2, 1);
    connect(fConnectButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { ConnectActionExecute(); }); });
    connect(fExitButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExitActionExecute(); }); });
    connect(fStartButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { StartEcgActionExecute(); }); });
    connect(fRecordButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { RecordActionExecute(); }); });
    connect(fPathButton, &QToolButton::clicked, this, [this] { Guarded([this] { PathButtonClick(); }); });
    layout->addWidget(buttons);

    auto* archive = NamedPanel(column, "ArchivePanel");
    auto* archiveLayout = new QGridLayout(archive);
    fPatientLabel = Named(new QLabel(Row(250), archive), "PatientLabel");
    fDoctorLabel = Named(new QLabel(Row(250), archive), "DoctorLabel");
    archiveLayout->addWidget(fPatientLabel, 0, 0, 1, 3);
    archiveLayout->addWidget(fDoctorLabel, 1, 0, 1, 3);
    // Every button made here runs its slot through Guarded. aSlot is copied into the connection,
    // so the lambdas given below stay alive as long as the button does.
    const auto commandButton = [this](QWidget* aParent, const QString& aText, const char* aName, auto aSlot) {
        auto* b = Named(new QPushButton(aText, aParent), aName);
        connect(b, &QPushButton::clicked, this, [this, aSlot] { Guarded(aSlot); });
        return b;
    };
    archiveLayout->addWidget(
        commandButton(archive, QStringLiteral("Архив"), "ArchiveButton", [this] { ArchiveActionExecute(); }),
        2, 0);
    archiveLayout->addWidget(commandButton(archive, QStringLiteral("Пациенты"), "PatientsButton",
                                           [this] { PatientsActionExecute(); }),
                             2, 1);
    archiveLayout->addWidget(
        commandButton(archive, QStringLiteral("Врачи"), "DoctorsButton", [this] { DoctorsActionExecute(); }),
        2, 2);
    layout->addWidget(archive);

    auto* openFile = NamedPanel(column, "OpenFilePanel");
    auto* openLayout = new QHBoxLayout(openFile);
    openLayout->addWidget(commandButton(openFile, QStringLiteral("Открыть"), "OpenFileButton",
                                        [this] { OpenActionExecute(); }));
    layout->addWidget(openFile);

    auto* holter = NamedPanel(column, "HolterPanel");
    auto* holterLayout = new QHBoxLayout(holter);
    holterLayout->addWidget(
        commandButton(holter, Row(111), "StartInvButton", [this] { StartInvButtonClick(); }));
    holterLayout->addWidget(Named(new QLabel(QStringLiteral("24"), holter), "HolterDurationLabel"));
    auto* change = commandButton(holter, QStringLiteral("Изменить"), "HolterInvChangeButton",
                                 [this] { HolterInvChangeButtonClick(); });
    // Change starts disabled. HUpdateRecorderInfo enables it once the recorder reports Holter
    // support.
    change->setEnabled(false);
    holterLayout->addWidget(change);
    // The Holter panel stays hidden until recorder info reports Holter mode or
    // SetHolterModeButtonClick switches to it.
    holter->hide();
    layout->addWidget(holter);

    auto* opMode = NamedPanel(column, "OpModePanel");
    auto* opLayout = new QHBoxLayout(opMode);
    opLayout->addWidget(commandButton(opMode, QStringLiteral("Холтер"), "SetHolterModeButton",
                                      [this] { SetHolterModeButtonClick(); }));
    opMode->hide();
    layout->addWidget(opMode);

    auto* ecg = NamedPanel(column, "ECGPanel");
    auto* ecgLayout = new QGridLayout(ecg);
    ecgLayout->setSpacing(1);
    const char* gains[] = {"0.5", "1.0", "2.0", "4.0", "6.0"};
    // Five gain radios named GainRadioButton1 to GainRadioButton5. The click passes the index i,
    // not the caption, to GainRadioClick.
    for (int i = 0; i < 5; ++i) {
        auto* radio = new QRadioButton(QLatin1String(gains[i]), ecg);
        radio->setObjectName(QStringLiteral("GainRadioButton%1").arg(i + 1));
        ecgLayout->addWidget(radio, 0, i);
        connect(radio, &QRadioButton::clicked, this,
                [this, i] { Guarded([this, i] { GainRadioClick(i); }); });
    }
    // Filter buttons fill the rows under the gains, five per row. Button b goes to row 1 + b / 5
    // and column b % 5, so b = 7 lands in row 2, column 2.
    for (int b = 0; b < cFilterButtonCount; ++b) {
        const TFilterButtonDef& f = FilterButtonDef(static_cast<TFilterButton>(b));
        auto* button = Named(new QToolButton(ecg), f.Name);
        button->setText(QLatin1String(f.Text));
        button->setCheckable(true);
        button->setMinimumWidth(38);
        ecgLayout->addWidget(button, 1 + b / 5, b % 5);
        connect(button, &QToolButton::clicked, this,
                [this, b] { Guarded([this, b] { FilterButtonClick(b); }); });
    }
    layout->addWidget(ecg);

    fElectrodesPanel = NamedPanel(column, "ElectrodesPanel");
    fElectrodesPanel->setMinimumHeight(64);
    fBeepCheckBox = Named(new QCheckBox(QStringLiteral("Beep"), fElectrodesPanel), "BeepCheckBox");
    fBeepCheckBox->setChecked(true);
    fBeepCheckBox->hide();
    auto* electrodesBox =
        Named(new QCheckBox(QStringLiteral("Электроды"), fElectrodesPanel), "ElectrodesEnableCheckBox");
    // The panel has no layout, so the check box is placed by hand. SetCableCode puts the electrode
    // colour code at y 25, just below it.
    electrodesBox->move(4, 2);
    connect(electrodesBox, &QCheckBox::clicked, this,
            [this] { Guarded([this] { ElectrodesEnableCheckBoxClick(); }); });
    connect(fBeepCheckBox, &QCheckBox::clicked, this, [this] { Guarded([this] { BeepCheckBoxClick(); }); });
    fElectrodesPanel->hide();
    layout->addWidget(fElectrodesPanel);

    auto* cable = NamedPanel(column, "CablePanel");
    auto* cableLayout = new QHBoxLayout(cable);
    fCableComboBox = Named(new QComboBox(cable), "CableComboBox");
    cableLayout->addWidget(fCableComboBox);
    // currentIndexChanged also fires on changes made from code. SetCableCodeCombo and
    // SetCableSupport block signals around their own changes, so this handler sees only user
    // choices.
    connect(fCableComboBox, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { CableComboBoxChange(); }); });
    layout->addWidget(cable);

    auto* rate = NamedPanel(column, "RatePanel");
    auto* rateLayout = new QHBoxLayout(rate);
    fHRLabel = Named(new QLabel(QStringLiteral("--"), rate), "HRLabel");
    fFPSLabel = Named(new QLabel(QString(), rate), "FPSLabel");
    rateLayout->addWidget(fHRLabel);
    rateLayout->addWidget(fFPSLabel);
    layout->addWidget(rate);

    auto* baseLine = NamedPanel(column, "BaseLinePanel");
    auto* baseLayout = new QHBoxLayout(baseLine);
    baseLayout->addWidget(Named(new QLabel(QString(), baseLine), "BaseLineLabel"));
    baseLine->hide(); // shown by the live view
    layout->addWidget(baseLine);

    auto* measure = NamedPanel(column, "MeasurePanel");
    auto* measureLayout = new QHBoxLayout(measure);
    auto* amp = Named(new QToolButton(measure), "AmpMeasSpeedButton");
    auto* speed = Named(new QToolButton(measure), "SpeedMeasSpeedButton");
    auto* eraser = Named(new QToolButton(measure), "EraserSpeedButton");
    amp->setCheckable(true);
    speed->setCheckable(true);
    // Amplitude and speed are checkable tools that exclude each other. The eraser is a plain
    // button that clears both.
    for (QToolButton* b : {amp, speed, eraser})
        measureLayout->addWidget(b);
    connect(amp, &QToolButton::clicked, this, [this] { Guarded([this] { AmpMeasSpeedButtonClick(); }); });
    connect(speed, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedMeasSpeedButtonClick(); }); });
    connect(eraser, &QToolButton::clicked, this, [this] { Guarded([this] { EraserSpeedButtonClick(); }); });
    measure->hide();
    layout->addWidget(measure);

    auto* mrx = NamedPanel(column, "MrxFilterPanel");
    auto* mrxLayout = new QHBoxLayout(mrx);
    auto* mrxBox = Named(new QCheckBox(QStringLiteral("Фильтр"), mrx), "MrxFilterCheckBox");
    mrxLayout->addWidget(mrxBox);
    connect(mrxBox, &QCheckBox::clicked, this, [this] { Guarded([this] { MrxFilterCheckBoxClick(); }); });
    layout->addWidget(mrx);

    layout->addStretch(1);
    fRecorderLabel = Named(new QLabel(column), "RecorderLabel");
    layout->addWidget(fRecorderLabel);
    auto* version = NamedPanel(column, "VersionPanel");
    auto* versionLayout = new QHBoxLayout(version);
    fVersionLabel = Named(new QLabel(version), "VersionLabel");
    versionLayout->addWidget(fVersionLabel);
    layout->addWidget(version);
    return column;
}

// Builds the debug strip: the log buttons and flags, firmware buttons, read-only recorder identity
// fields and the log memo. The panel's visibility is the ShowLog setting.
QWidget* TkvECGFuncTestForm::BuildDebugPanel() {
    auto* panel = NamedPanel(this, "DebugPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* row = new QHBoxLayout;
    auto* hide = Named(new QPushButton(QStringLiteral("Hide"), panel), "btnHideDebug");
    auto* clear = Named(new QPushButton(QStringLiteral("Clear"), panel), "btnClearDebug");
    auto* exception = Named(new QPushButton(QStringLiteral("Exception"), panel), "ExceptionTestButton");
    // This button is never connected. FormCreate deletes it.
    Named(new QPushButton(QStringLiteral("Set cfg"), panel), "SetCfgButton");
    auto* flash0 = Named(new QPushButton(QStringLiteral("Flash0"), panel), "Flash0Button");
    auto* flash1 = Named(new QPushButton(QStringLiteral("Flash1"), panel), "Flash1Button");
    auto* flashEcg = Named(new QPushButton(QStringLiteral("FlashEcg"), panel), "FlashEcgButton");
    connect(flash0, &QPushButton::clicked, this, [this] { Guarded([this] { Flash0ButtonClick(); }); });
    connect(flash1, &QPushButton::clicked, this, [this] { Guarded([this] { Flash1ButtonClick(); }); });
    connect(flashEcg, &QPushButton::clicked, this, [this] { Guarded([this] { FlashEcgButtonClick(); }); });
    fFullLogCheckBox = Named(new QCheckBox(QStringLiteral("full"), panel), "cbFullLog");
    fScrollingCheckBox = Named(new QCheckBox(QStringLiteral("Scrolling"), panel), "cbScrolling");
    // With Scrolling off, AddDebugMessage suspends the memo's updates around each append.
    fScrollingCheckBox->setChecked(true);
    connect(hide, &QPushButton::clicked, this, [this] { Guarded([this] { btnHideDebugClick(); }); });
    connect(clear, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearDebugClick(); }); });
    connect(exception, &QPushButton::clicked, this,
            [this] { Guarded([this] { ExceptionTestButtonClick(); }); });
    connect(fFullLogCheckBox, &QCheckBox::clicked, this, [this] { Guarded([this] { cbFullLogClick(); }); });
    for (QWidget* w : std::initializer_list<QWidget*>{hide, clear, exception, flash0, flash1, flashEcg,
                                                      fFullLogCheckBox, fScrollingCheckBox})
        row->addWidget(w);
    // The recorder's identity, filled when a recorder reports it.
    for (const char* name :
         {"BtNameEdit", "ModelEdit", "ModificationEdit", "SerialNoEdit", "FwVersionEdit", "ManufDateEdit"}) {
        auto* edit = Named(new QLineEdit(panel), name);
        edit->setReadOnly(true);
        edit->setMaximumWidth(110);
        row->addWidget(edit);
    }
    row->addStretch(1);
    layout->addLayout(row);
    fDebugMemo = Named(new QPlainTextEdit(panel), "DebugMemo");
    fDebugMemo->setReadOnly(true);
    // A long live view with full logging would otherwise grow the memo without bound.
    fDebugMemo->setMaximumBlockCount(cDebugMemoLines);
    fDebugMemo->setMinimumHeight(120);
    layout->addWidget(fDebugMemo);
    // The height cap keeps the debug strip from squeezing the signal area.
    panel->setMaximumHeight(220);
    return panel;
}

// Builds the menu bar. Several actions are kept in fields because PortStatusUpdate, SetLangCode
// and the recording code change their captions, enabled state or check marks.
void TkvECGFuncTestForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    const auto menu = [bar](const char* aName, const QString& aTitle) {
        QMenu* m = bar->addMenu(aTitle);
        m->setObjectName(QLatin1String(aName));
        return m;
    };
    // Each menu command runs guarded.
    const auto action = [this](QMenu* aMenu, const char* aName, const QString& aText, auto aSlot) {
        QAction* a = aMenu->addAction(aText);
        a->setObjectName(QLatin1String(aName));
        connect(a, &QAction::triggered, this, [this, aSlot] { Guarded(aSlot); });
        return a;
    };
    QMenu* file = menu("FileMenu", QStringLiteral("Файл"));
    action(file, "OpenAction", QStringLiteral("Открыть..."), [this] { OpenActionExecute(); });
    action(file, "ArchiveAction", QStringLiteral("Архив"), [this] { ArchiveActionExecute(); });
    action(file, "ExportRrAction", QStringLiteral("Экспорт RR/NN интервалов..."), [this] {
        ExportRrActionExecute();
    })->setEnabled(false);
    action(file, "ShowHrvAction", QStringLiteral("Вариабельность ритма сердца"), [this] {
        ShowHrvActionExecute();
    })->setEnabled(false);
    // Hidden from this window's menu; the command itself works.
    QAction* print =
        action(file, "PrintAction", QStringLiteral("Печать..."), [this] { PrintActionExecute(); });
    print->setEnabled(false);
    print->setVisible(false);
    action(file, "ExitAction", QStringLiteral("Выход"), [this] { ExitActionExecute(); });
    QMenu* recorder = menu("RecorderMenu", QStringLiteral("Регистратор"));
    // Connect shares its caption and enabled state with fConnectButton. PortStatusUpdate and
    // Discovery set both together.
    fConnectAction = action(recorder, "ConnectAction", Row(103), [this] { ConnectActionExecute(); });
    action(recorder, "SelectPortAction", QStringLiteral("Выбор устройства..."), [this] { SelectPort(); });
    action(recorder, "PatientsAction", QStringLiteral("Пациенты"), [this] { PatientsActionExecute(); });
    action(recorder, "DoctorsAction", QStringLiteral("Врачи"), [this] { DoctorsActionExecute(); });
    fPowerOffAction = action(recorder, "PowerOffDeviceAction", QStringLiteral("Выключить"),
                             [this] { PowerOffDeviceActionExecute(); });
    QMenu* operations = menu("OperationsMenu", QStringLiteral("Операции"));
    fStartAction = action(operations, "StartEcgAction", Row(2361), [this] { StartEcgActionExecute(); });
    fSaveAction = action(operations, "RecordAction", Row(106), [this] { RecordActionExecute(); });
    QMenu* service = menu("ServiceMenu", QStringLiteral("Сервис"));
    QMenu* language = service->addMenu(QStringLiteral("Язык"));
    language->setObjectName(QStringLiteral("LanguageMenu"));
    // Each language entry passes a fixed code with aAskRestart true. SetLangCode clears all three
    // check marks and sets one.
    fLangEnglish =
        action(language, "LangEnglishAction", QStringLiteral("English"), [this] { SetLangCode(9, true); });
    fLangRussian =
        action(language, "LangRussianAction", QStringLiteral("Русский"), [this] { SetLangCode(19, true); });
    fLangUkrainian = action(language, "LangUkrainianAction", QStringLiteral("Українська"),
                            [this] { SetLangCode(22, true); });
    for (QAction* a : {fLangEnglish, fLangRussian, fLangUkrainian})
        a->setCheckable(true);
    action(service, "CheckUpdateAction", QStringLiteral("Проверить обновление"),
           [this] { CheckForUpdates(false); });
    QMenu* help = menu("HelpMenu", QStringLiteral("Помощь"));
    action(help, "HelpAction", QStringLiteral("Справка"), [this] { HelpActionExecute(); });
    action(help, "PrivacyAction", QStringLiteral("Политика конфиденциальности"),
           [this] { PrivacyActionExecute(); });
    action(help, "AboutAction", QStringLiteral("О программе"), [this] { AboutActionExecute(); });
}

// Looks up any child by object name. The result is null when none has that name, as for
// SetCfgButton after FormCreate.
QWidget* TkvECGFuncTestForm::Panel(const char* aName) const {
    return findChild<QWidget*>(QLatin1String(aName));
}

QAction* TkvECGFuncTestForm::Action(const char* aName) const {
    return findChild<QAction*>(QLatin1String(aName));
}

QPushButton* TkvECGFuncTestForm::Button(const char* aName) const {
    return findChild<QPushButton*>(QLatin1String(aName));
}

// Only indexes 0 and 1 exist; any other index gives null.
QLabel* TkvECGFuncTestForm::StatusPanel(int aIndex) const {
    return aIndex == 0 ? fStatusPanel0 : aIndex == 1 ? fStatusPanel1 : nullptr;
}

// Any other code gives null, which SetLangCode takes as no entry to check.
QAction* TkvECGFuncTestForm::LangAction(int aLangCode) const {
    switch (aLangCode) {
    case lcEnglish:
        return fLangEnglish;
    case lcRussian:
        return fLangRussian;
    case lcUkrainian:
        return fLangUkrainian;
    default:
        return nullptr;
    }
}

// ---- Life cycle -----------------------------------------------------------------------

void TkvECGFuncTestForm::FormCreate() {
    // 1. Nothing offers the identity write.
    delete findChild<QPushButton*>(QStringLiteral("SetCfgButton"));
    // 2.
    fMrxMode = GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("MrxMode"), 0) != 0;
    // The mode, read just before this line, selects the registry key, so every later registry read
    // and write in this window goes to one of two keys.
    fProgRegistryPath = fMrxMode ? cMrxRegistryPath : cProductRegistryPath;
    // 3.
    fVersionLabel->setText(QStringLiteral(" v") + DetectModuleVersion(FsPath(fEnv.ProgramFile)));
    // 4.
    LoadWindowState(this, FsPath(GetIniFileName()), cFormSection);
    // 5. A folder that cannot be made is still shown; the recorder says so when it starts.
    const QString records = GetStrParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                                    QStringLiteral("RecordsPath"), PersonalPath());
    // SetRecPath creates the folder, moves the default archive entry and stores the path. A throw
    // comes from the folder creation, before any of that, so the catch only records the path in
    // memory.
    try {
        SetRecPath(records);
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
        fRecPath = records;
    }
    // 6.
    fPortAddress =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("PortAddress"), {});
    const QString model =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("RecorderModel"), {});
    const QString serial =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("RecorderSerialNo"), {});
    // Until a recorder connects, the label shows the model and serial of the last recorder stored
    // in config.ini.
    if (!model.isEmpty()) fRecorderLabel->setText(model + QStringLiteral(" SN") + serial);
    // 7. Failed writes are logged inside; creation goes on whatever the file allows.
    SetCableSupport(ModelCableMask(0, fMrxMode));
    // The default cable code depends on the mode. SetCableCode also puts it in the combo and
    // writes it back to config.ini.
    SetCableCode(GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("CableCode"),
                                        fMrxMode ? 1 : 8));
    fMeasFreq = GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("MeasFreq"), 250);
    SetShowLog(GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("ShowLog"), 0) != 0);
    // In this mode the rate is always 250, whatever MeasFreq holds.
    if (fMrxMode) fMeasFreq = 250;
    // 8.
    fFirmware = new TFirmwareUpdater({[this] { return fEcgProcessor; }, [this] { OpenPort(); },
                                      [this](const QString& aText) { ShowError(aText); }},
                                     fEnv.ProgramFolder, this);
    // The recorder measures its time with the window's own tick clock, so RecTimerTimer's elapsed
    // time and the recorder's start time share one base.
    fFileRecorder = std::make_unique<TFileRecorder>(fMrxMode);
    fFileRecorder->fTickMs = [this] { return fTickMs(); };
    // 9.
    FDiscovery = PortDiscoveries().Create(TDiscoveryUse::duWindow, fDispatcher);
    // The port is moved into a shared_ptr so that the posted lambda stays copyable. The post takes
    // it to HPortComplete on the window's dispatcher, and FormClose's Cancel drops posts not yet
    // run.
    FDiscovery->SetOnPortComplete([this](TBasePortDicovery&, std::unique_ptr<TBasePort> aPort) {
        auto port = std::make_shared<std::unique_ptr<TBasePort>>(std::move(aPort));
        fGuard.Post([this, port] { Guarded([this, port] { HPortComplete(std::move(*port)); }); });
    });
    // 10.
    fPathButton->setToolTip(fRecPath);
    fStatusPanel1->setText(fRecPath);
    // 11.
    auto locl = std::make_unique<TLocl>();
    locl->SetConstList(&ConstList());
    SetLocl(std::move(locl));
    // The stored language code applies, or the system language when none is stored. false: no
    // restart question during creation.
    SetLangCode(GetIntParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                        QStringLiteral("LangCode"), fEnv.SystemLangCode),
                false);
    // 12.
    fElectrodesPanel->show();
    fSignalEditor = new TkvSignalEditor(fSignalPanel);
    fSignalEditor->setObjectName(QStringLiteral("SignalEditor"));
    auto* signalLayout = static_cast<QHBoxLayout*>(fSignalPanel->layout());
    // takeAt returns the layout item it removes, so that item is deleted here. The editor then
    // takes index 0 with stretch 1, beside the right-hand column.
    delete signalLayout->takeAt(0); // the placeholder stretch
    signalLayout->insertWidget(0, fSignalEditor, 1);
    fSignalEditor->OnLineLengthInTimeCountChange = [this](QObject*) { HLineLengthChange(); };
    fSignalEditor->OnFlipChangeRequest = [this](QObject*) { Guarded([this] { HFlipChangeRequest(); }); };
    fSignalEditor->SetFTMode(true);
    fSignalEditor->SetShowIsoline(false);
    fSignalEditor->SetFilterSupport(false);
    // In the edition mode the editor's flip control is hidden.
    fSignalEditor->SetFlipVisible(!fMrxMode);
    // 13. Created and initialized; nothing feeds it.
    fSignalEditor->SetEcgChannelCount(12);
    fECG12Frame = new TkvECG12AnalFrame(fAnalysisPanel);
    fECG12Frame->setObjectName(QStringLiteral("ECG12AnalFrame"));
    fECG12Frame->setFixedHeight(400);
    fAnalysisPanel->layout()->addWidget(fECG12Frame);
    fECG12Frame->InitFrame();
    fAnalysisPanel->hide();
    // 14.
    if (fMrxMode) {
        // Panel may return null, so every name is checked before it is hidden.
        for (const char* name : {"ECGPanel", "ElectrodesPanel", "BaseLinePanel", "RatePanel", "DebugPanel",
                                 "OpenFilePanel", "MeasurePanel", "ArchivePanel"})
            if (QWidget* panel = Panel(name)) panel->hide();
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        Panel("MrxFilterPanel")->show();
        menuBar()->hide(); // the edition has no menu
    } else {
        // Both Save commands start disabled with their idle caption. StartEcgActionExecute enables
        // them when a live view starts.
        fSaveAction->setText(Row(106));
        fRecordButton->setText(Row(106));
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        Panel("MrxFilterPanel")->hide();
        Panel("VersionPanel")->hide();
    }
    // 15.
    PortStatusUpdate();
}

void TkvECGFuncTestForm::showEvent(QShowEvent* aEvent) {
    QMainWindow::showEvent(aEvent);
    // fShown limits FormShow to the first show. Showing the window again after a hide does not
    // repeat the update check or the port search.
    if (fShown) return;
    fShown = true;
    FormShow();
}

void TkvECGFuncTestForm::FormShow() {
    // An "/updated" first argument only shows the update note. Any other first argument is opened
    // as a recording. With no arguments, the last port address is searched after
    // fRediscoverDelayMs, unless the window has closed by then.
    const QString first = fEnv.Arguments.value(0);
    const bool updated = first.compare(QStringLiteral("/updated"), Qt::CaseInsensitive) == 0;
    if (updated) MessageDlgTitle(Row(40), Row(49), mtInformation, {Row(35)}, MsgButtons({mbOK}));
    // Only calendar dates count: a check on day D is repeated from day D + 8 on.
    const double last = GetFloatParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                                  QStringLiteral("LastCheckUpdate"), 0);
    const double now = DateTimeToValue(Clock().Now());
    // A stored 0 (no check yet) lets any current date pass, so the first run checks at once.
    if (std::trunc(now - cUpdateCheckPeriodDays) > std::trunc(last)) CheckForUpdates(true);
    if (fEnv.Arguments.isEmpty()) {
        QTimer::singleShot(fRediscoverDelayMs, this, [this] {
            Guarded([this] {
                if (!fClose) Discovery(fPortAddress);
            });
        });
    } else if (!updated) {
        OpenZarFile(first);
    }
}

void TkvECGFuncTestForm::changeEvent(QEvent* aEvent) {
    QMainWindow::changeEvent(aEvent);
    // Runs on every activation. It asks a connected recorder for its info again and rereads the
    // selected patient and doctor into the labels.
    if (aEvent->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TkvECGFuncTestForm::FormActivate() {
    AddDebugMessage(QStringLiteral("FormActivate"));
    if (fEcgProcessor) fEcgProcessor->GetRecorderInfo();
    UpdatePatientInfo();
    UpdateDoctorInfo();
}

void TkvECGFuncTestForm::closeEvent(QCloseEvent* aEvent) {
    FormClose();
    QMainWindow::closeEvent(aEvent);
}

void TkvECGFuncTestForm::FormClose() {
    if (fClose) return;
    fClose = true;
    // The window state is saved first, while every widget still exists. A failure is written to
    // the debug output only.
    if (!SaveWindowState(this, FsPath(GetIniFileName()), cFormSection))
        DebugMsg("The window state could not be written to " + GetIniFileName().toStdString());
    // The processor is aborted, cut off from logging and stopped before FreeProcessor, so no log
    // event reaches AddDebugMessage during the teardown.
    if (fEcgProcessor) {
        fEcgProcessor->Abort();
        fEcgProcessor->SetOnLogEvent(nullptr);
        fEcgProcessor->Stop();
    }
    // Ends the idle handler and a recording, then frees the processor (once its open returns).
    FreeProcessor();
    if (fEColorCode) fEColorCode->SetEnableBlink(false);
    fIdleTimer->stop();
    fConnectingTimer->stop();
    fRecTimer->stop();
    fLogWriter.reset();
    // Reports of the discovery on their way are dropped before it goes.
    fGuard.Cancel();
    FDiscovery.reset();
    // A port that a running OpenPort still uses stays, because the processor holds a raw pointer
    // to it. Otherwise the found port goes here.
    if (!fOpeningPort) fFoundPort.reset();
    // While a processor remains (its free is pending), the file recorder stays, because
    // EndProcessorUse will still call Detach on it.
    if (!fEcgProcessor) fFileRecorder.reset();
    if (fSignalEditor) fSignalEditor->SetEcgProcessor(nullptr);
    fRecordFile.reset();
    SetLocl(nullptr);
    // fOnClosed runs last, once everything this window owns has been released.
    if (fOnClosed) fOnClosed();
}

// ---- Folders --------------------------------------------------------------------------

void TkvECGFuncTestForm::SetRecPath(const QString& aFolder) {
    // An empty folder is accepted without creating anything. A non-empty one is created with its
    // parents, and a failure throws before any state changes.
    if (!aFolder.isEmpty() && !QDir().mkpath(aFolder))
        throw EKestrovaError((Row(110) + QStringLiteral(": ") + aFolder).toStdString());
    // The default archive entry follows the records folder only when the folder really changes. A
    // failure there is logged and the path still switches.
    if (!SameArchivePath(aFolder, fRecPath)) {
        try {
            ArchiveDefList().ChangeDefaultItem(aFolder, fRecPath);
        } catch (const std::exception& e) {
            AddDebugMessage(QStringLiteral("Archive folders: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    fRecPath = aFolder;
    fPathButton->setToolTip(fRecPath);
    fStatusPanel1->setText(fRecPath);
    // The path goes to the registry key of the current mode. A failed store is logged, and the
    // path holds only until the window closes.
    if (!SetStrParamToRegistry(TRootKey::rkCurrentUser, fProgRegistryPath, QStringLiteral("RecordsPath"),
                               fRecPath))
        AddDebugMessage(QStringLiteral("\"RecordsPath\" could not be stored"));
}

// ---- Update ---------------------------------------------------------------------------

void TkvECGFuncTestForm::CheckForUpdates(bool aSilent) {
    // No update check runs in the edition mode. Otherwise the dialogs get the version, the
    // registry key and a setup/ folder under AppDataPath.
    if (fMrxMode) return;
    fUpdateDialogs->Start(ProgramVersion(), fProgRegistryPath, AppDataPath() + QStringLiteral("setup/"),
                          aSilent);
}

bool TkvECGFuncTestForm::HUpdateResult(std::int32_t aKind, std::int32_t aValue, const QString& aText1,
                                       const QString& aText2) {
    return fUpdateDialogs->Result(aKind, aValue, aText1, aText2);
}

bool TkvECGFuncTestForm::HUpdateWork(std::int32_t aPercent, bool aDone) {
    return fUpdateDialogs->Work(aPercent, aDone);
}

// ---- Language and help ----------------------------------------------------------------

void TkvECGFuncTestForm::SetLangCode(int aLangCode, bool aAskRestart) {
    // Updates the language menu's check marks and stores the code first, then loads the language
    // document. A document that fails to load keeps the current texts, and localisation still runs
    // over the window.
    const QString document = LanguageDocument(aLangCode);
    for (QAction* a : {fLangEnglish, fLangRussian, fLangUkrainian})
        a->setChecked(false);
    // The check mark goes to the language LanguageInUse reports for the requested code. A null
    // from LangAction leaves all three unchecked.
    if (QAction* chosen = LangAction(LanguageInUse(aLangCode))) chosen->setChecked(true);
    fLangCode = aLangCode;
    SetIntParamToRegistry(TRootKey::rkCurrentUser, fProgRegistryPath, QStringLiteral("LangCode"), aLangCode);
    if (TLocl* locl = Locl()) {
        try {
            auto xml = std::make_unique<TXmlObject>();
            // A false from LoadFromFile simply leaves the previous XML in the localiser.
            if (xml->LoadFromFile(FsPath(LanguageFolder() + document))) locl->SetLangXml(std::move(xml));
        } catch (const std::exception& e) {
            // The built-in texts stay.
            AddDebugMessage(
                QStringLiteral("Language document %1: %2").arg(document, QString::fromUtf8(e.what())));
        }
        locl->Localization(this);
    }
    // Captions taken from Row, and the patient and doctor labels, are set by hand after the
    // localiser has run.
    ApplyRowTexts();
    ChooseHelpFile(LanguageFolder());
    if (!aAskRestart) return;
    // The question comes only when the language was picked from the menu. Yes closes this window,
    // which runs FormClose, and starts the program again, keeping the simulated-recorder argument
    // when that mode is on.
    if (MessageDlgTitle(Row(20), Row(50), mtInformation, {Row(21), Row(22)}, MsgButtons({mbYes, mbNo})) !=
        mrYes)
        return;
    close();
    QStringList arguments;
    if (SimulatedRecorderEnabled()) arguments << QLatin1String(cSimulatedRecorderArgument);
    // A failed restart is only logged, and the window is already closed by then.
    if (!Shell().StartDetached(fEnv.ProgramFile, arguments))
        DebugMsg("The program could not be started again: " + fEnv.ProgramFile.toStdString());
}

void TkvECGFuncTestForm::Guarded(const std::function<void()>& aWork) {
    // A command that fails simply stops; nothing may escape into the event loop.
    try {
        aWork();
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        AddDebugMessage(QStringLiteral("A command failed"));
    }
}

// Unlike Guarded, this shows the error to the user. Only std::exception is caught; anything else
// goes on to the caller, which in this window is Guarded for every use.
void TkvECGFuncTestForm::Shown(const std::function<void()>& aWork) {
    try {
        aWork();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TkvECGFuncTestForm::HLineLengthChange() {
    // The newest sample stays at the right edge.
    fSignalEditor->SetFuncTestStartOffset(-fSignalEditor->LineLengthInTimeCount());
}

QString OpenArchiveDatabase(const QString& aDataFolder) {
    // The file name is built only for the message. InitializeClientDB gets the folder. An empty
    // result means success.
    const QString file = aDataFolder + QStringLiteral("ZuArchive.sqlite");
    try {
        InitializeClientDB(FsPath(aDataFolder));
        return {};
    } catch (const std::exception& e) {
        return QStringLiteral("The archive database %1 cannot be opened:\n%2")
            .arg(file, QString::fromUtf8(e.what()));
    }
}

void TkvECGFuncTestForm::ApplyRowTexts() {
    // Reapplies every caption taken from ConstList rows. SetLangCode calls this after each
    // language change.
    setWindowTitle(Row(78));
    fStartButton->setText(Row(2361));
    fStartButton->setToolTip(Row(2369));
    fStartAction->setText(Row(2361));
    UpdatePatientInfo();
    UpdateDoctorInfo();
    // A Holter recording that runs keeps its stop caption across a language switch.
    if (QPushButton* startInv = Button("StartInvButton"))
        startInv->setText(
            HolterButtonCaption(fEcgProcessor && fEcgProcessor->RecordingState().onHolterInv()));
}

void TkvECGFuncTestForm::HelpActionExecute() {
    // The window's help topic; logged, as a desktop viewer cannot be told it.
    HelpCommand(5300);
}

void TkvECGFuncTestForm::PrivacyActionExecute() {
    PrivacyPolicyCommand(LanguageFolder(), fEnv.ProgramFolder);
}

void TkvECGFuncTestForm::AboutActionExecute() {
    // The About dialog is localised before its name is set, so the name from Row(78) is what
    // shows.
    TAboutForm about(this);
    LocalizeForm(&about);
    about.SetAppName(Row(78));
    ExecDialog(about);
}

void TkvECGFuncTestForm::ExitActionExecute() {
    close();
}

// ---- Debug panel and log --------------------------------------------------------------

void TkvECGFuncTestForm::SetShowLog(bool aVisible) {
    // Visibility is also written to config.ini, and FormCreate restores it from ShowLog at the
    // next start.
    fDebugPanel->setVisible(aVisible);
    WriteIniInt(QStringLiteral("ShowLog"), aVisible ? 1 : 0);
}

bool TkvECGFuncTestForm::GetShowLog() const {
    // isHidden is used instead of isVisible so the answer holds even before the window is shown.
    return !fDebugPanel->isHidden();
}

void TkvECGFuncTestForm::AddDebugMessage(const QString& aText) {
    // Each line goes to the log file ended with CRLF and is flushed at once, so the file holds
    // every message as soon as it is logged.
    if (fLogWriter) {
        fLogWriter->write((aText + QStringLiteral("\r\n")).toUtf8());
        fLogWriter->flush();
    }
    // Without a memo, messages go to the file only.
    if (!fDebugMemo) return;
    if (!fScrollingCheckBox->isChecked()) fDebugMemo->setUpdatesEnabled(false);
    fDebugMemo->appendPlainText(aText);
    if (!fScrollingCheckBox->isChecked()) fDebugMemo->setUpdatesEnabled(true);
}

QString TkvECGFuncTestForm::LogFileName() const {
    return fLogWriter ? fLogWriter->fileName() : QString();
}

void TkvECGFuncTestForm::InitLog() {
    // A new file is opened each time full logging is turned on, named after the current minute.
    // Two starts in the same minute append to the same file, because it opens in append mode.
    const QString folder = AppDataPath() + QStringLiteral("log/");
    QDir().mkpath(folder);
    const QString name =
        folder + Clock().Now().toString(QStringLiteral("yyyy-MM-dd-HH-mm")) + QStringLiteral(".log");
    fFullLogCheckBox->setToolTip(name);
    // The previous writer is closed first. If the new file cannot open, no log file remains and
    // the failure reaches the memo only.
    fLogWriter.reset();
    auto file = std::make_unique<QFile>(name);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        AddDebugMessage(QStringLiteral("The log file %1 could not be opened").arg(name));
        return;
    }
    fLogWriter = std::move(file);
}

void TkvECGFuncTestForm::btnHideDebugClick() {
    SetShowLog(false);
}

void TkvECGFuncTestForm::btnClearDebugClick() {
    fDebugMemo->clear();
}

void TkvECGFuncTestForm::cbFullLogClick() {
    // Needs a processor. PrepareFuncTest calls this again for each new processor, so the check
    // box's state carries over. Checked gives level 3 with a fresh log file; unchecked gives level
    // 1.
    if (!fEcgProcessor) return;
    if (fFullLogCheckBox->isChecked()) {
        InitLog();
        fEcgProcessor->SetLogLevel(3);
    } else {
        fEcgProcessor->SetLogLevel(1);
    }
}

bool TkvECGFuncTestForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aEvent->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(aEvent);
        // Ctrl and a press on the records-folder panel bring the debug panel back.
        if (aWatched == fStatusPanel1 && (mouse->modifiers() & Qt::ControlModifier)) SetShowLog(true);
    }
    // A release on the state square runs port selection through Guarded.
    if (aEvent->type() == QEvent::MouseButtonRelease && aWatched == fStatusShape)
        Guarded([this] { StatusShapeMouseUp(); });
    // Events are passed on and never consumed, so both watched widgets behave as usual.
    return QMainWindow::eventFilter(aWatched, aEvent);
}

// ---- Connection -----------------------------------------------------------------------

void TkvECGFuncTestForm::ShowError(const QString& aText) {
    AddDebugMessage(aText);
    MessageDEx(aText, mtError, MsgButtons({mbOK}));
}

bool TkvECGFuncTestForm::EditorShowsProcessor() const {
    // True only when the strip editor shows the live processor rather than an opened file.
    // Commands use this to leave a file view alone.
    return fEcgProcessor && fSignalEditor &&
           fSignalEditor->EcgProcessor() == static_cast<TEcgSignal*>(fEcgProcessor);
}

bool TkvECGFuncTestForm::IdleHandlerInstalled() const {
    // An active idle timer is what counts as an installed idle handler.
    return fIdleTimer->isActive();
}

QToolButton* TkvECGFuncTestForm::FilterButton(int aButton) const {
    // Filter buttons and gain radios are found by the names BuildRightColumn gave them.
    return findChild<QToolButton*>(QLatin1String(FilterButtonDef(static_cast<TFilterButton>(aButton)).Name));
}

QRadioButton* TkvECGFuncTestForm::GainRadio(int aIndex) const {
    return findChild<QRadioButton*>(QStringLiteral("GainRadioButton%1").arg(aIndex + 1));
}

void TkvECGFuncTestForm::SetCableCode(int aCode) {
    // The electrode colour code is created on first use, placed below the Electrodes check box and
    // at least 200 wide.
    if (!fEColorCode) {
        fEColorCode = new TElectrodesColorCode(fElectrodesPanel);
        fEColorCode->setObjectName(QStringLiteral("EColorCode"));
        fEColorCode->setGeometry(2, 25, std::max(fElectrodesPanel->width() - 4, 200), 36);
        fEColorCode->SetAlignment(taCenter);
        fEColorCode->SetBeep(fBeepCheckBox->isChecked());
    }
    // A code outside 0 to cCableCount − 1 shows ccNone. The code is still stored, put in the combo
    // and written to config.ini.
    fEColorCode->SetSelected(static_cast<TCableID>(aCode >= 0 && aCode < cCableCount ? aCode : ccNone));
    fCableCode = aCode;
    SetCableCodeCombo(aCode);
    WriteIniInt(QStringLiteral("CableCode"), aCode);
}

void TkvECGFuncTestForm::SetCableCodeCombo(int aCode) {
    // The combo holds codes masked to their low seven bits: 130 (128 + 2) selects the entry for 2.
    // A code not in the list changes nothing.
    const int index = fCableComboBox->findData(aCode & 127);
    if (index < 0) return;
    {
        const QSignalBlocker block(fCableComboBox);
        fCableComboBox->setCurrentIndex(index);
    }
    // The index was set with signals blocked, so the change handler is run here directly, exactly
    // once.
    CableComboBoxChange();
}

void TkvECGFuncTestForm::CableComboBoxChange() {
    // SetCableCode calls SetCableCodeCombo, which calls this handler again. fLockComb makes that
    // nested call return at once.
    if (fLockComb || fCableComboBox->currentIndex() < 0) return;
    fLockComb = true;
    const int code = fCableComboBox->currentData().toInt();
    try {
        SetCableCode(code);
        // A cable the processor already has leaves it, and the editor, untouched: a live
        // view and a recording go on.
        if (fEcgProcessor && fEcgProcessor->GetCableID() != static_cast<TCableID>(code)) {
            // The writer cannot take blocks of another layout: the recording ends first.
            if (fFileRecorder->Recording() && !fMrxMode) {
                fRecordButton->setText(Row(106));
                StopRecording();
            }
            fEcgProcessor->SetCableCode(static_cast<TCableID>(code));
            // The editor takes the processor again so that its strip follows the new cable layout.
            if (EditorShowsProcessor()) fSignalEditor->SetEcgProcessor(fEcgProcessor);
            // The stream restarts in the new layout; a firmware upload, which the
            // recorder's cable report may come in the middle of, goes on.
            fEcgProcessor->StopEcgStream();
        }
    } catch (...) {
        // The lock is released on both paths. The exception goes on to Guarded.
        fLockComb = false;
        throw;
    }
    fLockComb = false;
}

void TkvECGFuncTestForm::SetCableSupport(std::uint32_t aMask) {
    // The combo is rebuilt with signals blocked from the cables the mask allows.
    const QVariant previous = fCableComboBox->currentData();
    const QSignalBlocker block(fCableComboBox);
    fCableComboBox->clear();
    for (const TCableItem& item : CableItemsOfMask(aMask))
        fCableComboBox->addItem(QLatin1String(item.Text), static_cast<int>(item.Cable));
    // The previous choice stays when the new list has it.
    const int index = previous.isValid() ? fCableComboBox->findData(previous) : -1;
    // When the previous code is not in the new list, the index becomes -1, and CableComboBoxChange
    // ignores the combo until a code is set again.
    fCableComboBox->setCurrentIndex(index);
}

void TkvECGFuncTestForm::SetModelCableSupport() {
    // The mask follows the connected model, or model 0 without a processor. The stored cable code
    // is then chosen again in the new list.
    SetCableSupport(ModelCableMask(fEcgProcessor ? fEcgProcessor->GetModel() : 0, fMrxMode));
    SetCableCodeCombo(fCableCode);
}

void TkvECGFuncTestForm::Discovery(const QString& aAddress) {
    // Needs a stored address and a discovery object. Connect stays disabled and blinks until
    // PortStatusUpdate ends it.
    if (aAddress.isEmpty() || !FDiscovery) return;
    fConnectAction->setEnabled(false);
    fConnectButton->setEnabled(false);
    fConnectButton->setText(Row(101));
    fConnecting = true;
    fConnectingTimer->start();
    // A running search is cancelled before the new one starts.
    FDiscovery->CancelDiscovery();
    FDiscovery->Discovery(aAddress.toStdString(), true);
}

void TkvECGFuncTestForm::ConnectingTimerTimer() {
    // The timer stops itself once fConnecting is cleared. Until then each tick swaps the caption
    // between blank and the connecting text.
    if (!fConnecting) {
        fConnectingTimer->stop();
        return;
    }
    fBlink = !fBlink;
    fConnectButton->setText(fBlink ? QString() : Row(101));
}

void TkvECGFuncTestForm::EndProcessorUse() {
    // Ends whatever uses the processor: the idle handler, then a recording (which also ends the
    // live view) or just the live view.
    fIdleTimer->stop();
    if (fFileRecorder->Recording() && !fMrxMode) {
        // As Save ends it: the file is completed and opened in the editor, the live view ends.
        fRecordButton->setText(Row(106));
        fSaveAction->setText(Row(106));
        StopRecording();
    } else if (fFuncTestMovie) {
        StopEcg();
    }
    // The processor's cancel event will not come once it is gone.
    if (fFuncTestMovie) DoShowFTFinish();
    fFileRecorder->Detach();
    if (EditorShowsProcessor()) fSignalEditor->SetEcgProcessor(nullptr);
}

void TkvECGFuncTestForm::FreeProcessor() {
    if (!fEcgProcessor) return;
    if (fOpeningPort) {
        // Its OpenPort still runs below us: it goes once that returns.
        fFreePending = true;
        fEcgProcessor->Abort();
        return;
    }
    fFreePending = false;
    // The unique_ptr deletes the processor on every path out of this function, after the callbacks
    // below are cleared and the port is closed.
    std::unique_ptr<TBufEcgDataProcessor> processor(fEcgProcessor);
    try {
        EndProcessorUse();
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
    }
    // The field is cleared before the callbacks are removed, so anything called during the
    // teardown sees no processor.
    fEcgProcessor = nullptr;
    processor->SetOnConnect(nullptr);
    processor->SetOnDisconnect(nullptr);
    processor->SetOnCancelTransfer(nullptr);
    processor->SetOnStartTransfer(nullptr);
    processor->SetOnUpdateRecorderInfo(nullptr);
    processor->SetOnBatteryEvent(nullptr);
    processor->SetOnLogEvent(nullptr);
    processor->SetOnCableNotConnected(nullptr);
    processor->SetOnRecordingState(nullptr);
    processor->SetOnPatientInfo(nullptr);
    processor->SetStartBootloader(nullptr);
    try {
        // Closing the port comes last. Its errors are only logged.
        if (processor->PortActive()) processor->ClosePort();
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
    }
}

void TkvECGFuncTestForm::RunDeferred() {
    // Runs after OpenPort returns. A free requested in the meantime, or a close, takes priority
    // over a waiting port.
    if (fFreePending || fClose) {
        FreeProcessor();
        PortStatusUpdate();
        return;
    }
    if (fPortPending) {
        fPortPending = false;
        // A port that arrived during the open is handled in a fresh post rather than inside the
        // caller's stack.
        fGuard.Post([this] { Guarded([this] { HPortComplete(std::move(fFoundPort)); }); });
    }
}

void TkvECGFuncTestForm::HPortComplete(std::unique_ptr<TBasePort> aPort) {
    // Each found port replaces the current processor. While OpenPort runs, the port waits in
    // fFoundPort until RunDeferred posts it again.
    if (!aPort || fClose) return;
    AddDebugMessage(
        QStringLiteral("Found %1 %2")
            .arg(QString::fromStdString(aPort->GetName()), QString::fromStdString(aPort->GetAddress())));
    fFoundPort = std::move(aPort);
    if (fOpeningPort) {
        fPortPending = true;
        return;
    }
    FreeProcessor();
    auto* processor = new TBufEcgDataProcessor(fDispatcher);
    fEcgProcessor = processor;
    processor->SetMeasFreq(fMeasFreq);
    // The processor keeps a raw pointer to fFoundPort, which is why fFoundPort must outlive it.
    processor->SetPort(fFoundPort.get());
    // The filters stored in config.ini are sent to the new processor and shown on the buttons.
    const std::uint16_t word = LoadFilters();
    processor->SetFilters(TFiltersModule::FromWord(word));
    SetFilter(word);
    processor->SetOnDisconnect([this](TDataProcessor&) { HDisconnect(); });
    processor->SetOnConnect([this](TDataProcessor&) { HConnect(); });
    if (fOnNewProcessor) fOnNewProcessor(*processor);
    // A port that is already active skips opening and only refreshes the status.
    if (processor->PortActive())
        PortStatusUpdate();
    else
        OpenPort();
    if (fEcgProcessor != processor) return; // freed while its port opened
    PrepareFuncTest(processor);
    if (fMrxMode) MrxFilterCheckBoxClick();
}

void TkvECGFuncTestForm::OpenPort() {
    // fOpeningPort marks a running open, so frees and new ports that arrive during it are
    // deferred. The state square is disabled meanwhile.
    if (!fEcgProcessor || fOpeningPort) return;
    fStatusShape->setEnabled(false);
    QString error;
    fOpeningPort = true;
    try {
        fEcgProcessor->OpenPort();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    fOpeningPort = false;
    if (!error.isNull()) {
        PortStatusUpdate();
        // After a failed open, the warning shows only for a user-started connection that is not
        // being torn down.
        if (!fClose && fManualConnect && !fFreePending)
            MessageDEx(Row(102) + QStringLiteral(" ") + error, mtWarning, MsgButtons({mbOK}));
    }
    RunDeferred();
}

void TkvECGFuncTestForm::HConnect() {
    // Recorder info is requested from the callback, and the status refresh is posted to the
    // window.
    if (fEcgProcessor) fEcgProcessor->GetRecorderInfo();
    fGuard.Post([this] { Guarded([this] { PortStatusUpdate(); }); });
}

void TkvECGFuncTestForm::HDisconnect() {
    // May come from the port's thread.
    fGuard.Post([this] { Guarded([this] { PortStatusUpdate(); }); });
}

void TkvECGFuncTestForm::PortStatusUpdate() {
    // Sets the connect controls from the port state and ends the blinking. With an active port,
    // the address is stored in config.ini, the live commands are enabled and the square turns
    // green. Otherwise the battery shows 0, the live commands and ECG controls turn off, the
    // Holter panel hides and the square turns red.
    fStatusShape->setEnabled(true);
    fConnectAction->setEnabled(true);
    fConnectButton->setEnabled(true);
    fConnecting = false;
    fConnectingTimer->stop();
    QPalette palette = fStatusShape->palette();
    if (fEcgProcessor && fEcgProcessor->PortActive()) {
        WriteIniStr(QStringLiteral("PortAddress"), QString::fromStdString(fEcgProcessor->PortAddress()));
        fConnectAction->setText(Row(104));
        fConnectButton->setText(Row(104));
        fStartButton->setEnabled(true);
        fStartAction->setEnabled(true);
        fPowerOffAction->setEnabled(true);
        palette.setColor(QPalette::Window, QColor(0, 128, 0));
    } else {
        fBatteryGauge->setValue(0);
        fConnectAction->setText(Row(103));
        fConnectButton->setText(Row(103));
        fStartButton->setEnabled(false);
        fStartAction->setEnabled(false);
        fPowerOffAction->setEnabled(false);
        palette.setColor(QPalette::Window, QColor(255, 0, 0));
        SetEnableECGPanel(false);
        if (QWidget* holter = Panel("HolterPanel")) holter->hide();
    }
    fStatusShape->setPalette(palette);
}

void TkvECGFuncTestForm::ConnectActionExecute() {
    // Connect toggles: an active port is freed. Otherwise the stored address is searched again, an
    // existing processor is reopened, or port selection opens. fManualConnect is set before the
    // guard so that a failure is reported to the user.
    fManualConnect = true;
    if (fOpeningPort) return;
    if (fEcgProcessor && fEcgProcessor->PortActive()) {
        fConnectAction->setEnabled(false);
        fConnectButton->setEnabled(false);
        FreeProcessor();
        PortStatusUpdate();
    } else if (!fPortAddress.isEmpty()) {
        Discovery(fPortAddress);
    } else if (fEcgProcessor) {
        OpenPort();
    } else {
        SelectPort();
    }
}

void TkvECGFuncTestForm::StatusShapeMouseUp() {
    // Only with no active port. A click on a connected recorder's square does nothing.
    if (!fEcgProcessor || !fEcgProcessor->PortActive()) SelectPort();
}

void TkvECGFuncTestForm::SelectPort() {
    fManualConnect = true;
    // The dialog starts from the current address, cable and rate. On OK, the new settings are
    // stored, and an existing processor gets them and is stopped.
    TPortSelectForm dialog(fDispatcher, this);
    LocalizeForm(&dialog);
    dialog.fMrxMode = fMrxMode;
    if (fEcgProcessor) dialog.fPortAddress = QString::fromStdString(fEcgProcessor->PortAddress());
    dialog.SetCableCode(fCableCode);
    dialog.SetMeasFreq(fMeasFreq);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    fStatusPanel1->clear();
    fPortAddress = dialog.fPortAddress;
    fMeasFreq = dialog.GetMeasFreq();
    WriteIniInt(QStringLiteral("MeasFreq"), fMeasFreq);
    WriteIniBool(QStringLiteral("AutoConnect"), dialog.fAutoConnect);
    SetCableCode(dialog.GetCableCode());
    if (fEcgProcessor) {
        // Blocks of another rate or layout cannot go into the open recording: it ends first.
        if (fFileRecorder->Recording() && !fMrxMode) {
            fRecordButton->setText(Row(106));
            StopRecording();
        }
        fEcgProcessor->SetCableCode(static_cast<TCableID>(fCableCode));
        fEcgProcessor->SetMeasFreq(fMeasFreq);
        fEcgProcessor->Stop();
    }
    // The same address keeps the processor with its new settings. Another address closes the old
    // port, unless an open is running, and searches the new one; HPortComplete then replaces the
    // processor.
    if (!fEcgProcessor || QString::fromStdString(fEcgProcessor->PortAddress()) != fPortAddress) {
        if (fEcgProcessor && !fOpeningPort) {
            try {
                fEcgProcessor->ClosePort();
            } catch (const std::exception& e) {
                AddDebugMessage(QString::fromUtf8(e.what()));
            }
        }
        Discovery(fPortAddress);
    }
}

// ---- Processor events and controls ----------------------------------------------------

void TkvECGFuncTestForm::PrepareFuncTest(TBufEcgDataProcessor* aProcessor) {
    fDebugMemo->clear();
    // Hints for the gain radios and filter buttons. A negative Hint means the button gets no
    // tooltip.
    const auto hints = [this] {
        for (int i = 0; i < 4; ++i)
            if (QRadioButton* radio = GainRadio(i)) radio->setToolTip(Row(2362));
        for (int b = 0; b < cFilterButtonCount; ++b) {
            const int hint = FilterButtonDef(static_cast<TFilterButton>(b)).Hint;
            if (hint >= 0)
                if (QToolButton* button = FilterButton(b)) button->setToolTip(Row(hint));
        }
    };
    // With no processor, rec1.zar under data/ is opened when it exists.
    if (!aProcessor) {
        const QString folder = AppDataPath() + QStringLiteral("data/");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("rec1.zar");
        if (QFileInfo::exists(file)) OpenZarFile(file);
        hints();
        return;
    }
    // Every processor event except logging runs through Guarded.
    aProcessor->SetOnUpdateRecorderInfo(
        [this](TDataProcessor&) { Guarded([this] { HUpdateRecorderInfo(); }); });
    aProcessor->SetOnBatteryEvent([this](TDataProcessor&) { Guarded([this] { HOnBatteryEvent(); }); });
    aProcessor->SetOnStartTransfer([this](TDataProcessor&) { Guarded([this] { HStartTransfer(); }); });
    aProcessor->SetOnCancelTransfer([this](TDataProcessor&) { Guarded([this] { HCancelTransfer(); }); });
    aProcessor->SetOnLogEvent(
        [this](TDataProcessor&, const std::string& aText) { HLogEvent(QString::fromStdString(aText)); });
    aProcessor->SetOnCableNotConnected(
        [this](TDataProcessor&) { Guarded([this] { HOnCableNotConnected(); }); });
    aProcessor->SetOnRecordingState([this](TDataProcessor&) { Guarded([this] { HOnRecordingState(); }); });
    aProcessor->SetOnPatientInfo([this](TDataProcessor&) { Guarded([this] { HOnPatientInfo(); }); });
    aProcessor->SetStartBootloader([this](TDataProcessor&) { Guarded([this] { HStartBootloader(); }); });
    fSignalEditor->SetShowBeatMarkers(true);
    cbFullLogClick();
    // The editor takes the live processor, and any opened recording is released.
    fSignalEditor->SetEcgProcessor(aProcessor);
    FreeRecording();
    hints();
}

void TkvECGFuncTestForm::HUpdateRecorderInfo() {
    if (!fEcgProcessor) return;
    TBufEcgDataProcessor& p = *fEcgProcessor;
    // Applies the recorder's reported filters, gain and cable to the controls. It stores the model
    // and serial in config.ini for the label at the next start.
    SetFilter(p.GetFilters().Word());
    SetGainCode(p.GetGainCode());
    // A recorder reporting ccNone leaves the chosen cable as it is.
    if (p.GetCableID() != ccNone) SetCableCode(p.GetCableID());
    const bool holterMode = p.IsHolterOperationMode();
    if (QWidget* opMode = Panel("OpModePanel"))
        opMode->setVisible(!fMrxMode && !holterMode && p.SupportSaveParams());
    if (QWidget* holter = Panel("HolterPanel")) holter->setVisible(holterMode);
    if (p.SupportHolter()) {
        if (auto* change = findChild<QPushButton*>(QStringLiteral("HolterInvChangeButton")))
            change->setEnabled(true);
        if (auto* duration = findChild<QLabel*>(QStringLiteral("HolterDurationLabel")))
            duration->setText(QString::number(p.HolterParamsRec().rInvDuration / 3600));
    }
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("ElectrodesEnableCheckBox")))
        box->setChecked(p.GetElectrodesEnable());
    const QString model = QString::fromStdString(p.GetRecorderModel());
    const QString serial = QString::fromStdString(p.GetRecorderSerialNo());
    WriteIniStr(QStringLiteral("RecorderModel"), model);
    WriteIniStr(QStringLiteral("RecorderSerialNo"), serial);
    fRecorderLabel->setText(model + QStringLiteral(" SN") + serial);
    const auto edit = [this](const char* aName, const QString& aText) {
        if (auto* e = findChild<QLineEdit*>(QLatin1String(aName))) e->setText(aText);
    };
    edit("BtNameEdit", model);
    edit("ModelEdit", QString::number(p.GetModel()));
    edit("ModificationEdit", QString::number(p.GetModification()));
    edit("SerialNoEdit", serial);
    edit("FwVersionEdit", QString::number(p.GetRecorderFwVersionCode()));
    const TRecDateRec made = p.GetManufDate();
    edit("ManufDateEdit", QStringLiteral("%1.%2.%3").arg(made.day).arg(made.month).arg(made.year));
    SetModelCableSupport();
    // The recorder's parameters may have changed the layout after the strip took the
    // processor (the cable combo leaves a cable the processor has alone): lay it out anew.
    if (EditorShowsProcessor() &&
        fSignalEditor->SignalButtonPanel()->ModeCtr()->ChannelCount() != fEcgProcessor->GetEcgChannelCount())
        fSignalEditor->SetEcgProcessor(fEcgProcessor);
}

void TkvECGFuncTestForm::HOnBatteryEvent() {
    // The battery value is clamped to the gauge's 0 to 100 range.
    if (fEcgProcessor) fBatteryGauge->setValue(std::clamp(fEcgProcessor->GetBatteryStatus(), 0, 100));
}

void TkvECGFuncTestForm::HOnCableNotConnected() {
    // The message shows once per live view. StartEcgActionExecute and a Holter start reset the
    // flag.
    if (fCableNotConnected) return;
    fCableNotConnected = true;
    MessageDEx(Row(120), mtInformation, MsgButtons({mbOK}));
}

void TkvECGFuncTestForm::SetFilter(std::uint16_t aWord) {
    // Sets each filter button from the word, so the buttons always mirror the processor's filters.
    for (int b = 0; b < cFilterButtonCount; ++b)
        if (QToolButton* button = FilterButton(b))
            button->setChecked(FilterButtonDown(aWord, static_cast<TFilterButton>(b)));
}

std::uint16_t TkvECGFuncTestForm::LoadFilters() {
    // Stored filters pass through GetFiltersCode on reading, as on saving. cDefaultFilters applies
    // when none is stored.
    return GetFiltersCode(
        GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("filters"), cDefaultFilters));
}

void TkvECGFuncTestForm::SaveFilters(std::uint16_t aWord) {
    WriteIniInt(QStringLiteral("filters"), GetFiltersCode(aWord));
}

void TkvECGFuncTestForm::FilterButtonClick(int aButton) {
    if (!fEcgProcessor) return;
    const auto button = static_cast<TFilterButton>(aButton);
    // One of the high-pass buttons is always down: pressing the one down keeps it.
    const bool down = button <= TFilterButton::fbHF4 || FilterButton(aButton)->isChecked();
    const std::uint16_t word = ClickFilterButton(fEcgProcessor->GetFilters().Word(), button, down);
    fEcgProcessor->SetFilters(TFiltersModule::FromWord(word));
    // The word is saved only for buttons marked Saved, then shown again, so a button the new word
    // leaves off pops back up.
    if (FilterButtonDef(button).Saved) SaveFilters(word);
    SetFilter(word);
}

void TkvECGFuncTestForm::MrxFilterCheckBoxClick() {
    // Any pending capture is cleared and Save disabled before the filter changes. Without a
    // processor nothing more happens.
    fFileRecorder->ClearMrx();
    fSaveAction->setEnabled(false);
    fRecordButton->setEnabled(false);
    if (!fEcgProcessor) return;
    fEcgProcessor->SetCableCode(static_cast<TCableID>(fCableCode));
    const auto* box = findChild<QCheckBox*>(QStringLiteral("MrxFilterCheckBox"));
    const std::uint16_t word = MrxFilterWord(fEcgProcessor->GetFilters().Word(), box && box->isChecked());
    fEcgProcessor->SetFilters(TFiltersModule::FromWord(word));
    // Unlike SaveFilters, the word is written without GetFiltersCode.
    WriteIniInt(QStringLiteral("filters"), word);
}

void TkvECGFuncTestForm::SetGainCode(std::int32_t aCode) {
    // A code with no radio leaves the radios as they are.
    if (const auto index = RadioOfGainCode(aCode))
        if (QRadioButton* radio = GainRadio(*index)) radio->setChecked(true);
}

void TkvECGFuncTestForm::GainRadioClick(int aIndex) {
    if (fEcgProcessor) fEcgProcessor->SetGainCode(GainCodeOfRadio(aIndex));
}

void TkvECGFuncTestForm::SetEnableECGPanel(bool aFlag) {
    if (QWidget* ecg = Panel("ECGPanel")) ecg->setEnabled(aFlag);
    for (int i = 0; i < cGainRadioCount; ++i)
        if (QRadioButton* radio = GainRadio(i)) radio->setEnabled(aFlag);
    for (int b = 0; b < cFilterButtonCount; ++b)
        if (QToolButton* button = FilterButton(b)) button->setEnabled(aFlag);
}

void TkvECGFuncTestForm::ElectrodesEnableCheckBoxClick() {
    if (!fEcgProcessor) return;
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("ElectrodesEnableCheckBox")))
        fEcgProcessor->SetElectrodesEnable(box->isChecked());
}

void TkvECGFuncTestForm::BeepCheckBoxClick() {
    if (fEColorCode) fEColorCode->SetBeep(fBeepCheckBox->isChecked());
}

namespace {
QToolButton* MeasureButton(const QObject* aForm, const char* aName) {
    return aForm->findChild<QToolButton*>(QLatin1String(aName));
}
} // namespace

void TkvECGFuncTestForm::AmpMeasSpeedButtonClick() {
    // Checking one measuring tool unchecks the other. Unchecking gives mode 0.
    QToolButton* amp = MeasureButton(this, "AmpMeasSpeedButton");
    if (amp->isChecked()) MeasureButton(this, "SpeedMeasSpeedButton")->setChecked(false);
    fSignalEditor->SetMeasureMode(amp->isChecked() ? 3 : 0);
}

void TkvECGFuncTestForm::SpeedMeasSpeedButtonClick() {
    QToolButton* speed = MeasureButton(this, "SpeedMeasSpeedButton");
    if (speed->isChecked()) MeasureButton(this, "AmpMeasSpeedButton")->setChecked(false);
    fSignalEditor->SetMeasureMode(speed->isChecked() ? 2 : 0);
}

void TkvECGFuncTestForm::EraserSpeedButtonClick() {
    // The eraser ends measuring, unchecks both tools and deletes every measure drawn.
    fSignalEditor->SetMeasureMode(0);
    MeasureButton(this, "AmpMeasSpeedButton")->setChecked(false);
    MeasureButton(this, "SpeedMeasSpeedButton")->setChecked(false);
    fSignalEditor->DeleteMeasures();
}

// ---- Live view ------------------------------------------------------------------------

namespace {
void EnableMeasureButtons(const QObject* aForm, bool aFlag) {
    for (const char* name : {"AmpMeasSpeedButton", "SpeedMeasSpeedButton", "EraserSpeedButton"})
        if (QToolButton* b = MeasureButton(aForm, name)) b->setEnabled(aFlag);
}
} // namespace

void TkvECGFuncTestForm::StartEcgActionExecute() {
    // Start toggles: during a live view it stops. Without a processor it does nothing.
    if (fFuncTestMovie) {
        StopEcg();
        return;
    }
    if (!fEcgProcessor) return;
    fIdleTimer->start();
    fCableNotConnected = false;
    fSignalEditor->SetStartTime(DateTimeToValue(Clock().Now()));
    DoSendFuncTestCommand();
    // In the edition mode, every live view is recorded, and the filter switch and Save stay off
    // until it ends.
    if (fMrxMode) {
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("MrxFilterCheckBox"))) box->setEnabled(false);
        StartRecording();
    } else {
        fSaveAction->setEnabled(true);
        fRecordButton->setEnabled(true);
    }
}

void TkvECGFuncTestForm::DoSendFuncTestCommand() {
    if (fEcgProcessor) fEcgProcessor->StartEcgStream();
}

void TkvECGFuncTestForm::StopEcg() {
    fIdleTimer->stop();
    if (fMrxMode) {
        fRecTimer->stop();
        // In the edition mode, Save turns on only when a capture file is waiting.
        const bool pending = fFileRecorder->HasMrxFile();
        fSaveAction->setEnabled(pending);
        fRecordButton->setEnabled(pending);
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("MrxFilterCheckBox"))) box->setEnabled(true);
    } else {
        fSaveAction->setText(Row(106));
        fRecordButton->setText(Row(106));
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        if (fFileRecorder->Recording()) StopRecording();
    }
    DoSendCancelTransfer();
}

void TkvECGFuncTestForm::DoSendCancelTransfer() {
    // Only stops the processor and resets the controls. The live view itself ends when the
    // processor's cancel report reaches HCancelTransfer.
    if (fEcgProcessor) fEcgProcessor->Stop();
    EnableMeasureButtons(this, true);
    SetEnableECGPanel(false);
}

void TkvECGFuncTestForm::HStartTransfer() {
    DoShowFTStart();
}

void TkvECGFuncTestForm::HCancelTransfer() {
    AddDebugMessage(QStringLiteral("HCancelTransfer"));
    DoShowFTFinish();
}

void TkvECGFuncTestForm::DoShowFTStart() {
    // Runs on the processor's start report. The editor takes the processor back from an opened
    // file, Start shows its stop caption, and file commands lock. fFuncTestT0 becomes the zero the
    // idle handler measures the marker from.
    if (!fEcgProcessor) return;
    fSignalEditor->SetFTMode(true);
    if (!EditorShowsProcessor()) {
        fSignalEditor->SetEcgProcessor(fEcgProcessor);
        FreeRecording();
    }
    fStartButton->setText(Row(2359));
    fStartButton->setToolTip(Row(2370));
    fStartAction->setText(Row(2359));
    EnableMeasureButtons(this, false);
    EnableLiveLockedCommands(false);
    SetEnableECGPanel(true);
    fSignalEditor->DeleteMeasures();
    // A marker beyond the range goes back to 0.
    if (fSignalEditor->RangeTimeCount() < fSignalEditor->MarkerTimeCount())
        fSignalEditor->SetMarkerTimeCount(0);
    fSignalEditor->SetFuncTestStartOffset(-fSignalEditor->LineLengthInTimeCount());
    fFuncTestT0 = fTickMs();
    fFuncTestMovie = true;
}

void TkvECGFuncTestForm::DoShowFTFinish() {
    fFuncTestMovie = false;
    fSignalEditor->SetFTMode(false);
    fStartButton->setText(Row(2361));
    fStartButton->setToolTip(Row(2369));
    fStartAction->setText(Row(2361));
    EnableMeasureButtons(this, true);
    SetEnableECGPanel(false);
    EnableLiveLockedCommands(true);
    if (fEColorCode) fEColorCode->SetEnableBlink(false);
}

std::int32_t TkvECGFuncTestForm::EditorMeasFreq() {
    // The rate of whatever the editor shows, or the configured rate when it shows nothing.
    TEcgSignal* source = fSignalEditor->EcgProcessor();
    return source ? source->GetEcgMeasFreq() : fMeasFreq;
}

std::int32_t TkvECGFuncTestForm::Convert_msToTimeCount(std::int64_t aMs) {
    return static_cast<std::int32_t>(MsToTimeCount(aMs, EditorMeasFreq()));
}

void TkvECGFuncTestForm::FuncTestIdleProc() {
    // Runs every cIdlePeriodMs during a live view. It shows heart rate, frame rate and error
    // count, blinks the electrodes, and moves the marker by the time since fFuncTestT0.
    if (!fEcgProcessor) return;
    fHRLabel->setText(QString::number(fEcgProcessor->GetHR()));
    fFPSLabel->setText(
        QStringLiteral("%1 / %2").arg(fEcgProcessor->GetFPS()).arg(fEcgProcessor->GetErrorCount()));
    TEcgSignal* source = fSignalEditor->EcgProcessor();
    if (fFuncTestMovie && source) {
        if (fEColorCode) {
            fEColorCode->SetEnableBlink(true);
            fEColorCode->SetLeads(fEcgProcessor->GetLeads());
        }
        fSignalEditor->SetMarkerTimeCount(
            LiveMarkerPosition(source->GetEcgStartTime(), fSignalEditor->FuncTestStartOffset(),
                               source->GetEcgMeasFreq(), fTickMs() - fFuncTestT0));
    }
    fSignalEditor->UpdateView();
}

// ---- Recording ------------------------------------------------------------------------

std::int64_t TkvECGFuncTestForm::GetSelectedPatient() const {
    return SelectedPatientId();
}

std::int64_t TkvECGFuncTestForm::GetSelectedDoctor() const {
    return SelectedDoctorId();
}

void TkvECGFuncTestForm::RecordActionExecute() {
    if (fMrxMode) {
        // The pending capture is saved.
        fFileRecorder->SaveMrx();
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        return;
    }
    if (fFileRecorder->Recording()) {
        fSaveAction->setText(Row(106));
        fRecordButton->setText(Row(106));
        StopRecording();
        return;
    }
    // The patient is checked only when a recording starts: ending one never waits on it.
    std::string name;
    try {
        // A database error is logged and leaves the name empty, which blocks the start the same
        // way as no patient.
        name = ArchiveClientDB()->GetPatient(GetSelectedPatient()).Name;
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
    }
    if (name.empty()) {
        MessageDEx(Row(109), mtConfirmation, MsgButtons({mbOK}));
        return;
    }
    fSaveAction->setText(Row(105));
    fRecordButton->setText(Row(105));
    StartRecording();
}

void TkvECGFuncTestForm::StartRecording() {
    // A failed doctor or patient lookup is only logged, and the recording starts with empty
    // records.
    if (!fEcgProcessor) return;
    fFileRecorder->SetRecPath(fRecPath);
    fFileRecorder->SetEcgProcessor(fEcgProcessor);
    TDoctor doctor;
    TPatient patient;
    try {
        auto db = ArchiveClientDB();
        doctor = db->GetDoctor(GetSelectedDoctor());
        patient = db->GetPatient(GetSelectedPatient());
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
    }
    try {
        fFileRecorder->StartRecording(doctor, patient);
    } catch (const std::exception& e) {
        // Back to idle, with no file left behind.
        fSaveAction->setText(Row(106));
        fRecordButton->setText(Row(106));
        ShowError(QString::fromUtf8(e.what()));
        return;
    }
    // The timer starts only once the recorder has started, and the display begins at zero.
    fRecTimer->start();
    fStatusPanel0->setText(TimeSecToString(0));
}

void TkvECGFuncTestForm::StopRecording() {
    // The file name is read before stopping. After the stop, the finished file opens in the editor
    // even when the stop reported an error.
    const QString file = fFileRecorder->RecFileName();
    QString failure;
    try {
        fFileRecorder->StopRecording();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    fRecTimer->stop();
    fStatusPanel0->setText(TimeSecToString(0));
    if (fFuncTestMovie) StopEcg();
    if (!failure.isNull()) ShowError(failure);
    if (!file.isEmpty() && QFileInfo::exists(file)) OpenZarFile(file);
}

void TkvECGFuncTestForm::RecTimerTimer() {
    if (!fFileRecorder->Recording()) return;
    // Elapsed whole seconds: 61500 ms gives 61. An empty or unreadable limit lets the recording
    // run on.
    const std::int64_t elapsed = (fTickMs() - fFileRecorder->RecStartTime()) / 1000;
    fStatusPanel0->setText(TimeSecToString(elapsed));
    const auto limit = MaxRecordSeconds(fMaxTimeEdit->text());
    if (!limit || elapsed < *limit) return;
    // At the limit, the edition mode presses Start, which stops the running live view. Otherwise
    // Record ends the recording.
    if (fMrxMode)
        StartEcgActionExecute();
    else
        RecordActionExecute();
}

// ---- Recording commands ---------------------------------------------------------------

bool TkvECGFuncTestForm::OpenZarFile(const QString& aFileName) {
    AddDebugMessage(QStringLiteral("Open %1").arg(aFileName));
    // Everything the editor takes from the file is read before anything changes, so that a
    // file that fails leaves the recording shown as it was.
    std::unique_ptr<TBsecRecordFile> file;
    TDateTime start = 0;
    bool flip = false, beats = false;
    try {
        file = OpenRecording(aFileName);
        start = file->StartRecordTime();
        flip = file->GetFlip();
        beats = RecordingShowsBeats(*file);
    } catch (const std::exception& e) {
        AddDebugMessage(QString::fromUtf8(e.what()));
        ShowError(RecordingOpenError(aFileName, e));
        return false;
    }
    fSignalEditor->SetFTMode(false);
    // The editor switches to the new file before the assignment destroys the old one, so it never
    // points at a freed file.
    fSignalEditor->SetEcgProcessor(file.get());
    fRecordFile = std::move(file);
    fOpenedFile = aFileName;
    fSignalEditor->SetStartTime(start);
    fSignalEditor->SetMarkerTimeCount(0);
    // The recording is in place first, so that this change writes nothing back.
    fSignalEditor->SetFlip(flip);
    fSignalEditor->SetShowBeatMarkers(beats);
    EnableRecordingCommands();
    fSignalEditor->UpdateView();
    return true;
}

void TkvECGFuncTestForm::EnableRecordingCommands() {
    // Export also needs the file on disk. HRV and print need only the open recording.
    const bool open = fRecordFile != nullptr;
    const bool exists = open && QFileInfo::exists(fOpenedFile);
    Action("ExportRrAction")->setEnabled(exists);
    Action("ShowHrvAction")->setEnabled(open);
    Action("PrintAction")->setEnabled(open);
}

void TkvECGFuncTestForm::FreeRecording() {
    fRecordFile.reset();
    EnableRecordingCommands();
}

void TkvECGFuncTestForm::EnableLiveLockedCommands(bool aEnabled) {
    // These commands are locked during a live view and unlocked when it ends.
    for (const char* name : {"ArchiveButton", "StartInvButton", "OpenFileButton"})
        if (QPushButton* b = Button(name)) b->setEnabled(aEnabled);
    for (const char* name : {"ArchiveAction", "OpenAction"})
        Action(name)->setEnabled(aEnabled);
}

void TkvECGFuncTestForm::OpenActionExecute() {
    // The live view's marker would carry the file along as if it were the recorder's ECG.
    if (fFuncTestMovie) return;
    const QString name = FilePicker().OpenFileName(this, QString(), QString(), QStringLiteral("*.zar"));
    if (!name.isEmpty()) OpenZarFile(name);
}

void TkvECGFuncTestForm::HFlipChangeRequest() {
    // Acts only when the opened file is what the editor shows.
    if (!fRecordFile || fSignalEditor->EcgProcessor() != static_cast<TEcgSignal*>(fRecordFile.get())) return;
    try {
        WriteRecordingFlip(*fRecordFile, fSignalEditor->Flip());
    } catch (const std::exception& e) {
        // The editor goes back to what the file still says.
        fSignalEditor->SetFlip(fRecordFile->GetFlip());
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TkvECGFuncTestForm::ExportRrActionExecute() {
    if (!fRecordFile) return;
    // The marker is passed in milliseconds at the file's own rate.
    ExportRecordingIntervals(this, fOpenedFile,
                             SampleToMs(fSignalEditor->MarkerTimeCount(), fRecordFile->GetEcgMeasFreq()));
}

void TkvECGFuncTestForm::ShowHrvActionExecute() {
    if (fRecordFile) ShowRecordingHrv(this, *fRecordFile, fSignalEditor->MarkerTimeCount());
}

void TkvECGFuncTestForm::PrintActionExecute() {
    if (fRecordFile) PrintRecording(this, *fRecordFile, fSignalEditor->MarkerTimeCount());
}

void TkvECGFuncTestForm::PathButtonClick() {
    // An empty folder means the choice was cancelled. A folder that cannot be created or written
    // to raises inside Shown, so the user sees the error and the path stays as it was.
    const QString folder = SelDir(this, fRecPath);
    if (folder.isEmpty()) return;
    Shown([&] {
        if (!QDir().mkpath(folder) || !fEnv.IsWriteable(folder))
            throw EKestrovaError((Row(110) + QStringLiteral(": ") + folder).toStdString());
        SetRecPath(folder);
    });
}

void TkvECGFuncTestForm::ArchiveActionExecute() {
    // Not during a live view. The opened file is detached and released before the archive window
    // runs, and the file chosen there opens afterwards.
    if (fFuncTestMovie) return;
    if (fSignalEditor->EcgProcessor() == static_cast<TEcgSignal*>(fRecordFile.get()))
        fSignalEditor->SetEcgProcessor(nullptr);
    FreeRecording();
    TArchiveFormOptions options;
    // The archive keeps its config.ini in the data folder wherever this window keeps its own;
    // the reload request's socket is named after that folder too.
    options.AppDataPath = FsPath(fEnv.DataFolder);
    options.LangCode = fLangCode;
    // The hook may adjust the options after the defaults are set.
    if (fOnArchiveOptions) fOnArchiveOptions(options);
    const QString name = RunArchiveWindow(fDispatcher, this, options);
    if (!name.isEmpty()) OpenZarFile(name);
}

// ---- Holter investigation and power ---------------------------------------------------

void TkvECGFuncTestForm::StartInvButtonClick() {
    if (!fEcgProcessor) return;
    // The button stays disabled until HOnRecordingState reports the new state. A start also resets
    // the cable warning.
    const THolterCommand sent = StartStopHolter(*fEcgProcessor);
    if (sent == THolterCommand::hcNothing) return;
    if (sent == THolterCommand::hcStarted) fCableNotConnected = false;
    if (QPushButton* b = Button("StartInvButton")) b->setEnabled(false);
}

void TkvECGFuncTestForm::HOnRecordingState() {
    if (!fEcgProcessor) return;
    if (QPushButton* b = Button("StartInvButton")) {
        // The button comes back with a caption that matches the state, but stays disabled during a
        // live view.
        b->setEnabled(!fFuncTestMovie);
        b->setText(HolterButtonCaption(fEcgProcessor->RecordingState().onHolterInv()));
    }
}

void TkvECGFuncTestForm::HolterInvChangeButtonClick() {
    if (!fEcgProcessor) return;
    // The label changes only when the dialog returns a new duration.
    if (const auto hours = ChangeHolterParams(this, *fEcgProcessor))
        if (auto* label = findChild<QLabel*>(QStringLiteral("HolterDurationLabel")))
            label->setText(QString::number(*hours));
}

void TkvECGFuncTestForm::SetHolterModeButtonClick() {
    // On success, the mode panel gives way to the Holter panel.
    if (!fEcgProcessor || !SetHolterMode(*fEcgProcessor)) return;
    Panel("OpModePanel")->hide();
    Panel("HolterPanel")->show();
}

void TkvECGFuncTestForm::PowerOffDeviceActionExecute() {
    // Power-off is disabled only after the recorder accepts it.
    if (fEcgProcessor && PowerOffRecorder(*fEcgProcessor)) fPowerOffAction->setEnabled(false);
}

// ---- Firmware -------------------------------------------------------------------------

void TkvECGFuncTestForm::Flash0ButtonClick() {
    // The firmware commands show their errors to the user through Shown.
    Shown([this] { fFirmware->Flash0(); });
}

void TkvECGFuncTestForm::Flash1ButtonClick() {
    Shown([this] { fFirmware->Flash1(); });
}

void TkvECGFuncTestForm::FlashEcgButtonClick() {
    Shown([this] { fFirmware->FlashEcg(); });
}

void TkvECGFuncTestForm::HStartBootloader() {
    Shown([this] { fFirmware->HStartBootloader(); });
}

// ---- Patients and doctors -------------------------------------------------------------

void TkvECGFuncTestForm::SetSelectedPatient(std::int64_t aId) {
    SetSelectedPatientId(aId);
}

void TkvECGFuncTestForm::PatientsActionExecute() {
    // The chosen patient becomes the selection and, when connected, is also written into the
    // recorder's patient record. A database error goes on to Guarded.
    if (const auto id = ChoosePatient(this, GetSelectedPatient())) {
        SetSelectedPatient(*id);
        if (fEcgProcessor) {
            const TPatient patient = ArchiveClientDB()->GetPatient(*id);
            // A cleared selection leaves the recorder's patient as it is.
            if (patient.ID != 0)
                fEcgProcessor->SetPatientInfo(
                    RecorderPatientRecord(fEcgProcessor->PatientInfoRec(), patient));
        }
    }
    UpdatePatientInfo();
}

void TkvECGFuncTestForm::DoctorsActionExecute() {
    if (const auto id = ChooseDoctor(this, GetSelectedDoctor())) SetSelectedDoctorId(*id);
    // The label is refreshed even when the choice is cancelled.
    UpdateDoctorInfo();
}

void TkvECGFuncTestForm::UpdatePatientInfo() {
    fPatientLabel->setText(PatientLabelText(GetSelectedPatient()));
}

void TkvECGFuncTestForm::UpdateDoctorInfo() {
    fDoctorLabel->setText(DoctorLabelText(GetSelectedDoctor()));
}

void TkvECGFuncTestForm::HOnPatientInfo() {
    if (!fEcgProcessor) return;
    // The recorder's patient is matched to an archive patient. With no match, the label shows the
    // placeholder row and the selection stays as it is.
    const auto id = ArchivePatientOfRecord(fEcgProcessor->PatientInfoRec());
    if (!id) {
        fPatientLabel->setText(Row(250));
        return;
    }
    SetSelectedPatient(*id);
    UpdatePatientInfo();
}

} // namespace kestrova
