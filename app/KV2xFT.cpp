#include "app/KV2xFT.h"

#include "app/AppServices.h"
#include "app/DiscoveryServices.h"
#include "app/PortSelect.h"
#include "app/UpdateServices.h"
#include "archive/ArchiveClientDB.h"
#include "archive/import/KV2ADefs.h"
#include "base/DateTime.h"
#include "base/Debug.h"
#include "link/BufEcgDataProcessor.h"
#include "platform/settings/IniFile.h"
#include "platform/settings/RegFunc.h"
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

QString WithSlash(const QString& aFolder) {
    if (aFolder.isEmpty() || aFolder.endsWith('/')) return aFolder;
    return aFolder + '/';
}

QString UserFolder(QStandardPaths::StandardLocation aLocation, bool aCreate) {
    const QString base = QStandardPaths::writableLocation(aLocation);
    if (base.isEmpty()) return {};
    const QString folder = WithSlash(QDir(base).filePath(QStringLiteral("Kestrova")));
    if (aCreate && !QDir(folder).exists() && !QDir().mkpath(folder)) return {};
    return folder;
}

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

bool IsDirectoryWriteable(const QString& aFolder) {
    const QByteArray probe = QFile::encodeName(QDir(aFolder).filePath(QStringLiteral("chk.tmp")));
    // Created new, so a probe left behind by someone else makes the folder count as not writable.
    const int fd = ::open(probe.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

bool DebuggerPresent() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                return std::stol(line.substr(10)) != 0;
            } catch (...) {
                return false;
            }
        }
    return false;
}

double DateTimeToValue(const QDateTime& aValue) {
    const QDate d = aValue.date();
    const QTime t = aValue.time();
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(d.year(), d.month(), d.day(), date)) return 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return date + time;
}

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
    : QMainWindow(aParent), fDispatcher(aDispatcher), fGuard(aDispatcher), fEnv(std::move(aEnvironment)) {
    BuildControls();
    FormCreate();
}

TkvECGFuncTestForm::~TkvECGFuncTestForm() {
    FormClose();
}

QString TkvECGFuncTestForm::Row(int aRow) const {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

QString TkvECGFuncTestForm::AppDataPath() {
    if (fAppDataPath.isEmpty())
        fAppDataPath = fEnv.IsWriteable(fEnv.ProgramFolder) ? fEnv.ProgramFolder : fEnv.DataFolder;
    return fAppDataPath;
}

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
    return AppDataPath() + QStringLiteral("config.ini");
}

QString TkvECGFuncTestForm::LanguageFolder() const {
    return fEnv.ProgramFolder + QStringLiteral("language/");
}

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

QWidget* NamedPanel(QWidget* aParent, const char* aName) {
    auto* panel = new QFrame(aParent);
    panel->setObjectName(QLatin1String(aName));
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

template <class T> T* Named(T* aWidget, const char* aName) {
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

} // namespace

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
    fStatusPanel1->installEventFilter(this);

    fRecTimer = Named(new QTimer(this), "RecTimer");
    fRecTimer->setInterval(500);
    fRecTimer->start(); // runs all along; it acts only while recording
    fConnectingTimer = Named(new QTimer(this), "ConnectingTimer");
    fConnectingTimer->setInterval(500);
    connect(fConnectingTimer, &QTimer::timeout, this,
            [this] { Guarded([this] { ConnectingTimerTimer(); }); });

    BuildMenus();
}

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
    fMaxTimeEdit = Named(new QLineEdit(QStringLiteral("60"), buttons), "MaxTimeEdit");
    fPathButton = Named(new QToolButton(buttons), "PathButton");
    fPathButton->setText(QStringLiteral(">"));
    buttonsLayout->addWidget(fMaxTimeEdit, 2, 0);
    buttonsLayout->addWidget(fPathButton, 2, 1);
    connect(fConnectButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { ConnectActionExecute(); }); });
    connect(fExitButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExitActionExecute(); }); });
    layout->addWidget(buttons);

    auto* archive = NamedPanel(column, "ArchivePanel");
    auto* archiveLayout = new QGridLayout(archive);
    fPatientLabel = Named(new QLabel(Row(250), archive), "PatientLabel");
    fDoctorLabel = Named(new QLabel(Row(250), archive), "DoctorLabel");
    archiveLayout->addWidget(fPatientLabel, 0, 0, 1, 3);
    archiveLayout->addWidget(fDoctorLabel, 1, 0, 1, 3);
    archiveLayout->addWidget(Named(new QPushButton(QStringLiteral("Архив"), archive), "ArchiveButton"), 2, 0);
    archiveLayout->addWidget(Named(new QPushButton(QStringLiteral("Пациенты"), archive), "PatientsButton"), 2,
                             1);
    archiveLayout->addWidget(Named(new QPushButton(QStringLiteral("Врачи"), archive), "DoctorsButton"), 2, 2);
    layout->addWidget(archive);

    auto* openFile = NamedPanel(column, "OpenFilePanel");
    auto* openLayout = new QHBoxLayout(openFile);
    openLayout->addWidget(Named(new QPushButton(QStringLiteral("Открыть"), openFile), "OpenFileButton"));
    layout->addWidget(openFile);

    auto* holter = NamedPanel(column, "HolterPanel");
    auto* holterLayout = new QHBoxLayout(holter);
    holterLayout->addWidget(Named(new QPushButton(Row(111), holter), "StartInvButton"));
    holter->hide();
    layout->addWidget(holter);

    auto* opMode = NamedPanel(column, "OpModePanel");
    auto* opLayout = new QHBoxLayout(opMode);
    opLayout->addWidget(Named(new QPushButton(QStringLiteral("Holter"), opMode), "SetHolterModeButton"));
    opMode->hide();
    layout->addWidget(opMode);

    auto* ecg = NamedPanel(column, "ECGPanel");
    auto* ecgLayout = new QGridLayout(ecg);
    ecgLayout->setSpacing(1);
    const char* gains[] = {"0.5", "1.0", "2.0", "4.0", "6.0"};
    for (int i = 0; i < 5; ++i) {
        auto* radio = new QRadioButton(QLatin1String(gains[i]), ecg);
        radio->setObjectName(QStringLiteral("GainRadioButton%1").arg(i + 1));
        ecgLayout->addWidget(radio, 0, i);
    }
    struct TFilterButton {
        const char* name;
        const char* text;
    };
    const TFilterButton filters[] = {
        {"FilterHF1SpeedButton", "0.005"}, {"FilterHF2SpeedButton", "0.01"}, {"FilterHF3SpeedButton", "0.05"},
        {"FilterHF4SpeedButton", "0.1"},   {"FilterLFSpeedButton", "100"},   {"FilterPFSpeedButton", "50"},
        {"FingerFilterSpeedButton", "F"},  {"Filter25SpeedButton", "25"},    {"Filter35SpeedButton", "35"},
        {"QrsFilterSpeedButton", "QRS"},   {"AdsFilterSpeedButton", "ADS"}};
    int at = 0;
    for (const auto& f : filters) {
        auto* button = Named(new QToolButton(ecg), f.name);
        button->setText(QLatin1String(f.text));
        button->setCheckable(true);
        button->setMinimumWidth(38);
        ecgLayout->addWidget(button, 1 + at / 5, at % 5);
        ++at;
    }
    layout->addWidget(ecg);

    fElectrodesPanel = NamedPanel(column, "ElectrodesPanel");
    fElectrodesPanel->setMinimumHeight(64);
    fBeepCheckBox = Named(new QCheckBox(QStringLiteral("Beep"), fElectrodesPanel), "BeepCheckBox");
    fBeepCheckBox->setChecked(true);
    fBeepCheckBox->hide();
    auto* electrodesBox =
        Named(new QCheckBox(QStringLiteral("Электроды"), fElectrodesPanel), "ElectrodesEnableCheckBox");
    electrodesBox->move(4, 2);
    fElectrodesPanel->hide();
    layout->addWidget(fElectrodesPanel);

    auto* cable = NamedPanel(column, "CablePanel");
    auto* cableLayout = new QHBoxLayout(cable);
    fCableComboBox = Named(new QComboBox(cable), "CableComboBox");
    cableLayout->addWidget(fCableComboBox);
    layout->addWidget(cable);

    auto* rate = NamedPanel(column, "RatePanel");
    auto* rateLayout = new QHBoxLayout(rate);
    rateLayout->addWidget(Named(new QLabel(QStringLiteral("--"), rate), "HRLabel"));
    rateLayout->addWidget(Named(new QLabel(QString(), rate), "FPSLabel"));
    layout->addWidget(rate);

    auto* baseLine = NamedPanel(column, "BaseLinePanel");
    auto* baseLayout = new QHBoxLayout(baseLine);
    baseLayout->addWidget(Named(new QLabel(QString(), baseLine), "BaseLineLabel"));
    baseLine->hide(); // shown by the live view
    layout->addWidget(baseLine);

    auto* measure = NamedPanel(column, "MeasurePanel");
    auto* measureLayout = new QHBoxLayout(measure);
    measureLayout->addWidget(Named(new QToolButton(measure), "AmpMeasSpeedButton"));
    measureLayout->addWidget(Named(new QToolButton(measure), "SpeedMeasSpeedButton"));
    measureLayout->addWidget(Named(new QToolButton(measure), "EraserSpeedButton"));
    measure->hide();
    layout->addWidget(measure);

    auto* mrx = NamedPanel(column, "MrxFilterPanel");
    auto* mrxLayout = new QHBoxLayout(mrx);
    mrxLayout->addWidget(Named(new QCheckBox(QStringLiteral("Фильтр"), mrx), "MrxFilterCheckBox"));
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

QWidget* TkvECGFuncTestForm::BuildDebugPanel() {
    auto* panel = NamedPanel(this, "DebugPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* row = new QHBoxLayout;
    auto* hide = Named(new QPushButton(QStringLiteral("Hide"), panel), "btnHideDebug");
    auto* clear = Named(new QPushButton(QStringLiteral("Clear"), panel), "btnClearDebug");
    auto* exception = Named(new QPushButton(QStringLiteral("Exception"), panel), "ExceptionTestButton");
    Named(new QPushButton(QStringLiteral("Set cfg"), panel), "SetCfgButton");
    fFullLogCheckBox = Named(new QCheckBox(QStringLiteral("full"), panel), "cbFullLog");
    fScrollingCheckBox = Named(new QCheckBox(QStringLiteral("Scrolling"), panel), "cbScrolling");
    fScrollingCheckBox->setChecked(true);
    connect(hide, &QPushButton::clicked, this, [this] { Guarded([this] { btnHideDebugClick(); }); });
    connect(clear, &QPushButton::clicked, this, [this] { Guarded([this] { btnClearDebugClick(); }); });
    connect(exception, &QPushButton::clicked, this,
            [this] { Guarded([this] { ExceptionTestButtonClick(); }); });
    connect(fFullLogCheckBox, &QCheckBox::clicked, this, [this] { Guarded([this] { cbFullLogClick(); }); });
    for (QWidget* w :
         std::initializer_list<QWidget*>{hide, clear, exception, fFullLogCheckBox, fScrollingCheckBox})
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
    panel->setMaximumHeight(220);
    return panel;
}

void TkvECGFuncTestForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    const auto menu = [bar](const char* aName, const QString& aTitle) {
        QMenu* m = bar->addMenu(aTitle);
        m->setObjectName(QLatin1String(aName));
        return m;
    };
    const auto action = [this](QMenu* aMenu, const char* aName, const QString& aText, auto aSlot) {
        QAction* a = aMenu->addAction(aText);
        a->setObjectName(QLatin1String(aName));
        connect(a, &QAction::triggered, this, [this, aSlot] { Guarded(aSlot); });
        return a;
    };
    QMenu* file = menu("FileMenu", QStringLiteral("Файл"));
    action(file, "ExitAction", QStringLiteral("Выход"), [this] { Guarded([this] { ExitActionExecute(); }); });
    QMenu* recorder = menu("RecorderMenu", QStringLiteral("Регистратор"));
    fConnectAction =
        action(recorder, "ConnectAction", Row(103), [this] { Guarded([this] { ConnectActionExecute(); }); });
    action(recorder, "SelectPortAction", QStringLiteral("Выбор устройства..."), [this] { SelectPort(); });
    fPowerOffAction = recorder->addAction(QStringLiteral("Выключить"));
    fPowerOffAction->setObjectName(QStringLiteral("PowerOffDeviceAction"));
    QMenu* operations = menu("OperationsMenu", QStringLiteral("Операции"));
    fStartAction = operations->addAction(Row(2361));
    fStartAction->setObjectName(QStringLiteral("StartEcgAction"));
    fSaveAction = operations->addAction(Row(106));
    fSaveAction->setObjectName(QStringLiteral("RecordAction"));
    QMenu* service = menu("ServiceMenu", QStringLiteral("Сервис"));
    QMenu* language = service->addMenu(QStringLiteral("Язык"));
    language->setObjectName(QStringLiteral("LanguageMenu"));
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

QWidget* TkvECGFuncTestForm::Panel(const char* aName) const {
    return findChild<QWidget*>(QLatin1String(aName));
}

QLabel* TkvECGFuncTestForm::StatusPanel(int aIndex) const {
    return aIndex == 0 ? fStatusPanel0 : aIndex == 1 ? fStatusPanel1 : nullptr;
}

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
    fProgRegistryPath = fMrxMode ? cMrxRegistryPath : cProductRegistryPath;
    // 3.
    fVersionLabel->setText(QStringLiteral(" v") + DetectModuleVersion(FsPath(fEnv.ProgramFile)));
    // 4.
    LoadWindowState(this, FsPath(GetIniFileName()), cFormSection);
    // 5.
    SetRecPath(GetStrParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                       QStringLiteral("RecordsPath"), PersonalPath()));
    // 6.
    fPortAddress =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("PortAddress"), {});
    const QString model =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("RecorderModel"), {});
    const QString serial =
        GetStrParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("RecorderSerialNo"), {});
    if (!model.isEmpty()) fRecorderLabel->setText(model + QStringLiteral(" SN") + serial);
    // 7. Failed writes are logged inside; creation goes on whatever the file allows.
    SetCableCode(GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("CableCode"),
                                        fMrxMode ? 1 : 8));
    fMeasFreq = GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("MeasFreq"), 250);
    SetShowLog(GetIntParamFromIniFile(GetIniFileName(), cConfigSection, QStringLiteral("ShowLog"), 0) != 0);
    if (fMrxMode) fMeasFreq = 250;
    // 8. The file recorder is created here once it exists.
    // 9.
    FDiscovery = PortDiscoveries().Create(TDiscoveryUse::duWindow, fDispatcher);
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
    SetLangCode(GetIntParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                        QStringLiteral("LangCode"), fEnv.SystemLangCode),
                false);
    // 12.
    fElectrodesPanel->show();
    fSignalEditor = new TkvSignalEditor(fSignalPanel);
    fSignalEditor->setObjectName(QStringLiteral("SignalEditor"));
    auto* signalLayout = static_cast<QHBoxLayout*>(fSignalPanel->layout());
    delete signalLayout->takeAt(0); // the placeholder stretch
    signalLayout->insertWidget(0, fSignalEditor, 1);
    fSignalEditor->OnLineLengthInTimeCountChange = [this](QObject*) { HLineLengthChange(); };
    fSignalEditor->SetFTMode(true);
    fSignalEditor->SetShowIsoline(false);
    fSignalEditor->SetFilterSupport(false);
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
        for (const char* name : {"ECGPanel", "ElectrodesPanel", "BaseLinePanel", "RatePanel", "DebugPanel",
                                 "OpenFilePanel", "MeasurePanel", "ArchivePanel"})
            if (QWidget* panel = Panel(name)) panel->hide();
        fSaveAction->setEnabled(false);
        fRecordButton->setEnabled(false);
        Panel("MrxFilterPanel")->show();
        menuBar()->hide(); // the edition has no menu
    } else {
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
    if (fShown) return;
    fShown = true;
    FormShow();
}

void TkvECGFuncTestForm::FormShow() {
    const QString first = fEnv.Arguments.value(0);
    const bool updated = first.compare(QStringLiteral("/updated"), Qt::CaseInsensitive) == 0;
    if (updated) MessageDlgTitle(Row(40), Row(49), mtInformation, {Row(35)}, MsgButtons({mbOK}));
    // Only calendar dates count: a check on day D is repeated from day D + 8 on.
    const double last = GetFloatParamFromRegistry(TRootKey::rkCurrentUser, fProgRegistryPath,
                                                  QStringLiteral("LastCheckUpdate"), 0);
    const double now = DateTimeToValue(Clock().Now());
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
    if (aEvent->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TkvECGFuncTestForm::FormActivate() {
    AddDebugMessage(QStringLiteral("FormActivate"));
    if (fEcgProcessor) fEcgProcessor->GetRecorderInfo();
    // The patient and doctor labels are refreshed here once the archive commands exist.
}

void TkvECGFuncTestForm::closeEvent(QCloseEvent* aEvent) {
    FormClose();
    QMainWindow::closeEvent(aEvent);
}

void TkvECGFuncTestForm::FormClose() {
    if (fClose) return;
    fClose = true;
    if (!SaveWindowState(this, FsPath(GetIniFileName()), cFormSection))
        DebugMsg("The window state could not be written to " + GetIniFileName().toStdString());
    if (fEcgProcessor) {
        fEcgProcessor->Abort();
        fEcgProcessor->SetOnLogEvent(nullptr);
        fEcgProcessor->Stop();
    }
    if (fEColorCode) fEColorCode->SetEnableBlink(false);
    fConnectingTimer->stop();
    fRecTimer->stop();
    fLogWriter.reset();
    // Reports of the discovery on their way are dropped before it goes.
    fGuard.Cancel();
    FDiscovery.reset();
    fFoundPort.reset();
    SetLocl(nullptr);
    if (fOnClosed) fOnClosed();
}

// ---- Folders --------------------------------------------------------------------------

void TkvECGFuncTestForm::SetRecPath(const QString& aFolder) {
    if (!aFolder.isEmpty()) QDir().mkpath(aFolder);
    if (aFolder != fRecPath) {
        try {
            ArchiveDefList().ChangeDefaultItem(aFolder, fRecPath);
        } catch (const std::exception& e) {
            AddDebugMessage(QStringLiteral("Archive folders: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    fRecPath = aFolder;
    fPathButton->setToolTip(fRecPath);
    fStatusPanel1->setText(fRecPath);
    if (!SetStrParamToRegistry(TRootKey::rkCurrentUser, fProgRegistryPath, QStringLiteral("RecordsPath"),
                               fRecPath))
        AddDebugMessage(QStringLiteral("\"RecordsPath\" could not be stored"));
}

// ---- Update ---------------------------------------------------------------------------

void TkvECGFuncTestForm::CheckForUpdates(bool aSilent) {
    if (fMrxMode) return;
    SetFloatParamToRegistry(TRootKey::rkCurrentUser, fProgRegistryPath, QStringLiteral("LastCheckUpdate"),
                            DateTimeToValue(Clock().Now()));
    fDownloadStarted = false;
    fDownloadCancelled = false;
    const QPointer<TkvECGFuncTestForm> self(this);
    UpdateChecker().CheckForUpdates(
        ProgramVersion(), FsPath(AppDataPath() + QStringLiteral("setup/")),
        [self, aSilent](std::int32_t aKind, std::int32_t aValue, const QString& aText1,
                        const QString& aText2) {
            if (!self) return false;
            if (aKind == urChecked && aSilent && aValue <= 0) return false;
            return self->HUpdateResult(aKind, aValue, aText1, aText2);
        },
        // On the download thread; the program stops the check before it frees the window.
        [this](std::int32_t aPercent, bool aDone) { return HUpdateWork(aPercent, aDone); }, aSilent);
}

bool TkvECGFuncTestForm::HUpdateResult(std::int32_t aKind, std::int32_t aValue, const QString& aText1,
                                       const QString& aText2) {
    switch (aKind) {
    case urChecked:
        if (aValue < 0) {
            QString text = Row(42);
            if (!aText1.isEmpty()) text += QStringLiteral(" (") + aText1 + ')';
            MessageDlgTitle(Row(40), text, mtWarning, {Row(35)}, MsgButtons({mbOK}));
            return false;
        }
        if (aValue == 0) {
            MessageDlgTitle(Row(40), Row(43), mtInformation, {Row(35)}, MsgButtons({mbOK}));
            return false;
        }
        return MessageDlgTitle(Row(40), Row(44).replace(QStringLiteral("%s"), aText2), mtInformation,
                               {Row(21), Row(22)}, MsgButtons({mbYes, mbNo})) == mrYes;
    case urDownloading: {
        fDownloadStarted = true;
        auto* form = new TProgForm(this);
        fProgForm = form;
        // The download thread reads only this flag.
        connect(form->CancelProcButton(), &QPushButton::clicked, this, [this] { fDownloadCancelled = true; });
        LocalizeForm(form);
        form->setWindowTitle(Row(41));
        ExecDialog(*form);
        // Closed by the end of the download, or by the user.
        if (fProgForm == form) {
            if (form->Canceled()) fDownloadCancelled = true;
            fProgForm = nullptr;
        }
        form->deleteLater();
        return true;
    }
    case urFinished:
        // Whatever ended the download, its progress window goes.
        CloseProgForm();
        if (aValue > 0) {
            close();
        } else if (fDownloadStarted && !fDownloadCancelled) {
            QString text = Row(42);
            if (!aText1.isEmpty()) text += QStringLiteral(" (") + aText1 + ')';
            MessageDlgTitle(Row(40), text, mtWarning, {Row(35)}, MsgButtons({mbOK}));
        }
        fDownloadStarted = false;
        return true;
    default:
        return false;
    }
}

void TkvECGFuncTestForm::CloseProgForm() {
    if (!fProgForm) return;
    TProgForm* form = fProgForm;
    if (form->Canceled()) fDownloadCancelled = true;
    fProgForm = nullptr;
    form->done(QDialog::Rejected);
}

bool TkvECGFuncTestForm::HUpdateWork(std::int32_t aPercent, bool aDone) {
    // On the download thread: the window's work is handed to the main thread, and only the
    // cancel flag is read here.
    if (aDone) {
        fGuard.Post([this] { CloseProgForm(); });
        return true;
    }
    fGuard.Post([this, aPercent] {
        if (fProgForm) fProgForm->SetProgress(aPercent);
    });
    return !fDownloadCancelled.load();
}

// ---- Language and help ----------------------------------------------------------------

void TkvECGFuncTestForm::SetLangCode(int aLangCode, bool aAskRestart) {
    QString document = QStringLiteral("rus.xml");
    for (QAction* a : {fLangEnglish, fLangRussian, fLangUkrainian})
        a->setChecked(false);
    if (QAction* chosen = LangAction(aLangCode)) {
        chosen->setChecked(true);
        document = aLangCode == lcEnglish     ? QStringLiteral("eng.xml")
                   : aLangCode == lcUkrainian ? QStringLiteral("ukr.xml")
                                              : QStringLiteral("rus.xml");
    }
    fLangCode = aLangCode;
    SetIntParamToRegistry(TRootKey::rkCurrentUser, fProgRegistryPath, QStringLiteral("LangCode"), aLangCode);
    if (TLocl* locl = Locl()) {
        try {
            auto xml = std::make_unique<TXmlObject>();
            if (xml->LoadFromFile(FsPath(LanguageFolder() + document))) locl->SetLangXml(std::move(xml));
        } catch (const std::exception& e) {
            // The built-in texts stay.
            AddDebugMessage(
                QStringLiteral("Language document %1: %2").arg(document, QString::fromUtf8(e.what())));
        }
        locl->Localization(this);
    }
    ApplyRowTexts();
    const QString help = LanguageFolder() + Row(100);
    const QString fallback = LanguageFolder() + cFallbackHelpFile;
    if (!Row(100).isEmpty() && QFileInfo::exists(help))
        fHelpFile = help;
    else if (QFileInfo::exists(fallback))
        fHelpFile = fallback;
    if (!aAskRestart) return;
    if (MessageDlgTitle(Row(20), Row(50), mtInformation, {Row(21), Row(22)}, MsgButtons({mbYes, mbNo})) !=
        mrYes)
        return;
    close();
    QStringList arguments;
    if (SimulatedRecorderEnabled()) arguments << QLatin1String(cSimulatedRecorderArgument);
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

void TkvECGFuncTestForm::HLineLengthChange() {
    // The newest sample stays at the right edge.
    fSignalEditor->SetFuncTestStartOffset(-fSignalEditor->LineLengthInTimeCount());
}

QString OpenArchiveDatabase(const QString& aDataFolder) {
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
    setWindowTitle(Row(78));
    fStartButton->setText(Row(2361));
    fStartButton->setToolTip(Row(2369));
    fStartAction->setText(Row(2361));
    fPatientLabel->setText(Row(250));
    fDoctorLabel->setText(Row(250));
    if (auto* startInv = findChild<QPushButton*>(QStringLiteral("StartInvButton")))
        startInv->setText(Row(111));
}

void TkvECGFuncTestForm::HelpActionExecute() {
    // Opened with the desktop's default program, at its start: a help context cannot be
    // passed that way.
    if (fHelpFile.isEmpty() || !Shell().OpenPath(fHelpFile))
        AddDebugMessage(QStringLiteral("No help file could be opened: %1").arg(fHelpFile));
}

void TkvECGFuncTestForm::PrivacyActionExecute() {
    const QString target = Row(48);
    if (target.contains(QStringLiteral("://"))) {
        UrlOpener().Open(target);
        return;
    }
    // A document name: looked for beside the language documents, then beside the program.
    QString file = LanguageFolder() + target;
    if (!QFileInfo::exists(file)) file = fEnv.ProgramFolder + target;
    Shell().OpenPath(file);
}

void TkvECGFuncTestForm::AboutActionExecute() {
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
    fDebugPanel->setVisible(aVisible);
    WriteIniInt(QStringLiteral("ShowLog"), aVisible ? 1 : 0);
}

bool TkvECGFuncTestForm::GetShowLog() const {
    return !fDebugPanel->isHidden();
}

void TkvECGFuncTestForm::AddDebugMessage(const QString& aText) {
    if (fLogWriter) {
        fLogWriter->write((aText + QStringLiteral("\r\n")).toUtf8());
        fLogWriter->flush();
    }
    if (!fDebugMemo) return;
    if (!fScrollingCheckBox->isChecked()) fDebugMemo->setUpdatesEnabled(false);
    fDebugMemo->appendPlainText(aText);
    if (!fScrollingCheckBox->isChecked()) fDebugMemo->setUpdatesEnabled(true);
}

QString TkvECGFuncTestForm::LogFileName() const {
    return fLogWriter ? fLogWriter->fileName() : QString();
}

void TkvECGFuncTestForm::InitLog() {
    const QString folder = AppDataPath() + QStringLiteral("log/");
    QDir().mkpath(folder);
    const QString name =
        folder + Clock().Now().toString(QStringLiteral("yyyy-MM-dd-HH-mm")) + QStringLiteral(".log");
    fFullLogCheckBox->setToolTip(name);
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
    if (aEvent->type() == QEvent::MouseButtonRelease && aWatched == fStatusShape &&
        !(fEcgProcessor && fEcgProcessor->PortActive()))
        SelectPort();
    return QMainWindow::eventFilter(aWatched, aEvent);
}

// ---- Connection frame -----------------------------------------------------------------

void TkvECGFuncTestForm::SetCableCode(int aCode) {
    if (!fEColorCode) {
        fEColorCode = new TElectrodesColorCode(fElectrodesPanel);
        fEColorCode->setObjectName(QStringLiteral("EColorCode"));
        fEColorCode->setGeometry(2, 25, std::max(fElectrodesPanel->width() - 4, 200), 36);
        fEColorCode->SetAlignment(taCenter);
        fEColorCode->SetBeep(fBeepCheckBox->isChecked());
    }
    fEColorCode->SetSelected(static_cast<TCableID>(aCode >= 0 && aCode < cCableCount ? aCode : ccNone));
    fCableCode = aCode;
    SetCableCodeCombo(aCode);
    WriteIniInt(QStringLiteral("CableCode"), aCode);
}

void TkvECGFuncTestForm::SetCableCodeCombo(int aCode) {
    const int index = fCableComboBox->findData(aCode & 127);
    if (index < 0 || fLockComb) return;
    fLockComb = true;
    fCableComboBox->setCurrentIndex(index);
    fLockComb = false;
}

void TkvECGFuncTestForm::Discovery(const QString& aAddress) {
    if (aAddress.isEmpty() || !FDiscovery) return;
    fConnectAction->setEnabled(false);
    fConnectButton->setEnabled(false);
    fConnectButton->setText(Row(101));
    fConnecting = true;
    fConnectingTimer->start();
    FDiscovery->CancelDiscovery();
    FDiscovery->Discovery(aAddress.toStdString(), true);
}

void TkvECGFuncTestForm::ConnectingTimerTimer() {
    if (!fConnecting) {
        fConnectingTimer->stop();
        return;
    }
    fBlink = !fBlink;
    fConnectButton->setText(fBlink ? QString() : Row(101));
}

void TkvECGFuncTestForm::HPortComplete(std::unique_ptr<TBasePort> aPort) {
    if (!aPort) return;
    AddDebugMessage(
        QStringLiteral("Found %1 %2")
            .arg(QString::fromStdString(aPort->GetName()), QString::fromStdString(aPort->GetAddress())));
    // Kept until the live processor takes it over.
    fFoundPort = std::move(aPort);
    PortStatusUpdate();
}

void TkvECGFuncTestForm::PortStatusUpdate() {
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
        if (QWidget* ecg = Panel("ECGPanel")) ecg->setEnabled(false);
        if (QWidget* holter = Panel("HolterPanel")) holter->hide();
    }
    fStatusShape->setPalette(palette);
}

void TkvECGFuncTestForm::ConnectActionExecute() {
    fManualConnect = true;
    if (!fPortAddress.isEmpty())
        Discovery(fPortAddress);
    else
        SelectPort();
}

void TkvECGFuncTestForm::SelectPort() {
    fManualConnect = true;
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
    if (!fEcgProcessor || QString::fromStdString(fEcgProcessor->PortAddress()) != fPortAddress)
        Discovery(fPortAddress);
}

void TkvECGFuncTestForm::OpenZarFile(const QString& aFileName) {
    // The viewer takes the recording over from here.
    fOpenedFile = aFileName;
    AddDebugMessage(QStringLiteral("Open %1").arg(aFileName));
}

} // namespace kestrova
