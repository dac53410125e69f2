/*
 * Builds and runs the archive window: a list of recordings read from the archive database, and a
 * signal editor and information pages for the selected one. It also holds a conclusion editor and
 * a message history tied to the recording's sender. Folder monitors and a delay timer turn file
 * changes into scans by TUpdateInvListThread, whose end refills the table through FillTable. Two
 * serial queues run drafts, sends and new-record notices off the window's thread and post results
 * back through fGuard. Closing saves the state once through FormClose, and the destructor drains
 * the queues and stops the monitors before the guard drops what is still posted.
 */
#include "app/ArchiveFrm.h"

#include "app/AppHelp.h"
#include "app/AppPictures.h"
#include "app/AppServices.h"
#include "app/ArchiveDelete.h"
#include "app/ArchiveHelpMenu.h"
#include "app/ArchiveImport.h"
#include "app/ArchiveLanguage.h"
#include "app/ArchiveMessages.h"
#include "app/ArchivePrint.h"
#include "app/ArchiveReportCommand.h"
#include "app/DirectoryList.h"
#include "app/IntervalExport.h"
#include "app/KV2ASel.h"
#include "app/KV2StartForm.h"
#include "app/NoticeServices.h"
#include "app/PatientsFrm.h"
#include "app/RecorderPatients.h"
#include "app/RecordingHrv.h"
#include "app/SettingsStrParamReader.h"
#include "app/UsbDeviceSync.h"
#include "archive/ArchiveClientDB.h"
#include "archive/import/ArchiveImporter.h"
#include "archive/import/KV2ADefs.h"
#include "archive/online/FirebaseMessaging.h"
#include "base/Debug.h"
#include "platform/settings/IniFile.h"
#include "platform/settings/RegFunc.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "signal/BaselineFilter.h"
#include "signal/EcgSignalFilter.h"
#include "signal/FIRFilter.h"
#include "ui/DialogServices.h"
#include "ui/ImgPanel.h"
#include "ui/KV2SigView.h"
#include "ui/Palette.h"
#include "ui/SimpleVersion.h"
#include "ui/UserFormats.h"
#include "ui/WindowState.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"
#include "ui/zuSigControls.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <thread>

namespace kestrova {

namespace {

// Looks the text row up in the language document at each call, so a language change shows in the
// next text asked for.
QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// Returns the last extension with its dot, lowered for ASCII letters only; a dot inside a folder
// name does not count, so "/a.b/file" gives "" and "X.ZAR" gives ".zar".
std::string LowerExtension(const std::string& aFileName) {
    const std::size_t slash = aFileName.find_last_of('/');
    const std::size_t dot = aFileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = aFileName.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A request longer than this is not ours.
constexpr qint64 cMaxReloadRequest = 64;
// An accepted connection that has not finished its request within this time is aborted by a
// single-shot timer owned by the socket.
constexpr int cReloadReadLimitMs = 2'000;

// The view filters of the editor's buttons, each with its filter class and its setting.
struct TViewFilter {
    // The filter's bit in a TViewFilterTypeSet, taken through FilterBit.
    TViewFilterType Type;
    // The class included in or excluded from the view's ECG filter and the import converter.
    TFilterClass Class;
    // Registry value under the product key that stores whether the filter is on.
    const char* Setting;
};
// InitSignalEditor, HFilterChange, ApplyFilters and ImportActionExecute all walk this table, so an
// entry added here takes part in all four.
const TViewFilter cViewFilters[] = {{ftAds, &TBaselineFilter42000::ClassInfo, "Ads"},
                                    {ft75, &TFilter250::ClassInfo, "F75"},
                                    {ft50, &TFilter50f250::ClassInfo, "F50"}};

// The items of the language menu and the codes they stand for.
const std::pair<const char*, int> cLanguageActions[] = {
    {"EnglishAction", lcEnglish}, {"RussianAction", lcRussian}, {"UkrainianAction", lcUkrainian}};

// Images of the hide-panel control: 8 shows the pages, 9 hides them.
TImageList HidePanelImages(const QStyle& aStyle) {
    // Ten empty slots so that indices 8 and 9 exist for SetImageIndex; only those two get
    // pictures.
    TImageList images;
    for (int i = 0; i < 10; ++i)
        images.append(QPixmap());
    images[8] = aStyle.standardIcon(QStyle::SP_ArrowLeft).pixmap(12, 12);
    images[9] = aStyle.standardIcon(QStyle::SP_ArrowRight).pixmap(12, 12);
    return images;
}

} // namespace

// The name depends only on the cleaned data path, so windows on the same data folder meet on one
// server while another folder gets its own; the 16 hex digits are the first 8 bytes of the SHA-1.
QString ArchiveReloadServerName(const QString& aAppDataPath) {
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(aAppDataPath).toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("Kestrova-archive-") + QString::fromLatin1(hash.toHex().left(16));
}

TArchiveForm::TArchiveForm(IMainThreadDispatcher& aDispatcher, QWidget* aParent, TArchiveFormOptions aOptions)
    : QDialog(aParent), fDispatcher(aDispatcher), fOptions(std::move(aOptions)), fGuard(aDispatcher) {
    // The order below matters: the controls must exist before the language and panel setup touch
    // them, and fIniFileName must be set before SetWindowState reads it. fNewTimer must be made
    // before InitSignalEditor starts it.
    setObjectName(QStringLiteral("ArchiveForm"));
    setWindowTitle(QStringLiteral("Архив"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(1100, 760);

    // Read before the window saves anything, so it tells whether the product key existed when the
    // window opened; when it did not, the fetcher is started at the end of the constructor.
    fRegistryKeyExisted = KeyExist(TRootKey::rkCurrentUser, cProductRegistryPath);
    fUpdateDialogs = std::make_unique<TUpdateDialogs>(*this, aDispatcher);
    CreateControls();
    CheckLanguage(fOptions.LangCode);
    LocalizeForm(this);
    FitColumnsToCaptions(fInvListView);
    // The localized caption, which SetViewMode puts back for vmQeb.
    fFormCaption = windowTitle();
    SetFilterPrompt();
    fHidePanel->SetImageList(HidePanelImages(*style()));
    fHidePanel->SetImageIndex(9);
    fHidePanel->OnClick = [this](TPanelEx&) { ToggleInfoPanel(); };
    // The tray icon is made even without a tray, since notices are sent to it either way; it is
    // only shown where a tray exists.
    fTrayIcon = new QSystemTrayIcon(QIcon(EcgMark(32)), this);
    fTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) fTrayIcon->show();
    UpdateComvoBox();
    fNotificationSound = GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                                  QStringLiteral("NotificationSound"), true);
    UpdateSoundButton();
    // An empty option means the per-user generic data folder. Either way a trailing delimiter is
    // added, because the config file, the DATA fallback and the setup folder are all built by
    // appending to it.
    if (!fOptions.AppDataPath.empty()) {
        fAppDataPath = QString::fromStdString(fOptions.AppDataPath.string());
    } else {
        fAppDataPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                       QStringLiteral("/Kestrova");
    }
    fAppDataPath = QString::fromStdString(IncludeTrailingPathDelimiter(fAppDataPath.toStdString()));
    QDir().mkpath(fAppDataPath);
    fIniFileName = std::filesystem::path(fAppDataPath.toStdString()) / "config.ini";
    // Each handler returns true; they reach widgets only by posting through fGuard, and share
    // fAbandoned and the in-use waits under fWaitLock.
    fDirMonList.SetOnChange([this](const std::string& aName) { return HOnChangeDirMon(aName); });
    fDirMonList.SetOnCreated([this](const std::string& aName) { return HOnCreatedDirMon(aName); });
    fDirMonList.SetOnDeleted([this](const std::string& aName) { return HOnDeletedDirMon(aName); });
    fDirMonList.SetOnRenamed(
        [this](const std::string& aOld, const std::string& aNew) { return HOnRenamedDirMon(aOld, aNew); });
    // A recording given up on while it was held open comes back when its writer closes it.
    fDirMonList.SetOnModified([this](const std::string& aName) { return HOnModifiedDirMon(aName); });
    // HOnChangeDirTimer switches this timer off before doing anything, so each firing gives at
    // most one notice and one scan; RestartChangeTimer turns it off and on again for every
    // relevant change.
    fChangeDirTimer = std::make_unique<TTimerThread>(fDispatcher);
    fChangeDirTimer->SetInterval(fOptions.ChangeDelay);
    fChangeDirTimer->SetOnTimer([this](TTimerThread&) { HOnChangeDirTimer(); });
    fSortedColumn = -1;
    // Draft saves and sends run in order on fMessageQueue, so a send numbers its message after the
    // drafts queued before it; new-record rounds run apart on fNotifyQueue.
    fMessageQueue = std::make_unique<TSerialQueue>();
    fNotifyQueue = std::make_unique<TSerialQueue>();
    // fNewTimer measures how long a new recording has stayed shown, after which HNewTimer marks it
    // viewed.
    fNewTimer = new QTimer(this);
    fNewTimer->setInterval(static_cast<int>(fOptions.NewDelay.count()));
    connect(fNewTimer, &QTimer::timeout, this, [this] { HNewTimer(); });
    fFilterSignal = std::make_unique<TEcgSignalFilter>();
    InitSignalEditor();
    connect(fConclusionMemo, &QPlainTextEdit::textChanged, this, [this] { ConclusionMemoChange(); });
    connect(fSaveConclusionButton, &QPushButton::clicked, this, [this] { SaveConclusionButtonClick(); });
    connect(fSendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    // Editing either address field refreshes the send button and the count of characters left.
    for (const char* name : {"EmailEdit", "OrganizationEmailEdit"})
        connect(findChild<QLineEdit*>(QString::fromLatin1(name)), &QLineEdit::textChanged, this,
                [this] { UpdateSendButton(); });
    UpdateSendButton();
    // Read once fAppDataPath is final, because a missing program folder falls back to the data
    // folder.
    fKvProgramDataPath = GetKvProgramDataPath();
    // Sets the list commands for the empty selection before the window is shown.
    InvListViewChange();
    SetWindowState();
    if (fOptions.ListenForReload) StartReloadServer();
    // The fetcher is a program of its own, offered only where it is installed.
    fFetcherPath = kestrova::FetcherPath(ProgramFolder());
    // The action is hidden unless the fetcher file exists. On a first run, when the product key
    // did not exist yet, the fetcher is also started.
    Action(QStringLiteral("FetcherAction"))->setVisible(QFileInfo(fFetcherPath).isFile());
    if (!fRegistryKeyExisted) FetcherActionExecute();
}

TArchiveForm::~TArchiveForm() {
    // Sends and pushes in flight complete their files and marks; their control updates
    // are dropped with the guard below.
    fMessageQueue->Finish();
    fNotifyQueue->Finish();
    // The monitors stop before their list is cleared, and the change timer's thread is finished
    // before the scans are reset, so no handler begins a scan on the closing window.
    StopMonitors();
    fDirMonList.Clear();
    if (fChangeDirTimer) fChangeDirTimer->FinishThread();
    fUpdateInvListThread.reset();
    fFinishedScan.reset();
    fGuard.Cancel();
    if (fReloadServer) fReloadServer->close();
    // The editor holds the filter object; it is detached here, before the members it points to are
    // destroyed.
    fSignalEditor->SetEcgProcessor(nullptr);
    // The model reads fTableList: detach the view before the rows go.
    fInvListView->setModel(nullptr);
}

// Action finds actions by object name, taking the first match, so each name given here must be
// unique.
QAction* TArchiveForm::MakeAction(const char* aName, const QString& aCaption, const QIcon& aIcon) {
    auto* action = new QAction(aIcon, aCaption, this);
    action->setObjectName(QString::fromLatin1(aName));
    fActions.push_back(action);
    return action;
}

QAction* TArchiveForm::Action(const QString& aName) const {
    for (QAction* action : fActions)
        if (action->objectName() == aName) return action;
    return nullptr;
}

// The panels are the direct QLabel children in creation order: 0 is the wide message panel and 1
// the narrow one, and the progress bar is not a label and does not count.
QLabel* TArchiveForm::StatusPanel(int aIndex) const {
    const QList<QLabel*> panels = fStatusBar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return aIndex >= 0 && aIndex < panels.size() ? panels[aIndex] : nullptr;
}

void TArchiveForm::CreateActions() {
    const QStyle& s = *style();
    // Hidden until the constructor finds the fetcher program.
    MakeAction("FetcherAction", QStringLiteral("Станция"), s.standardIcon(QStyle::SP_DriveNetIcon))
        ->setVisible(false);
    MakeAction("PathAction", QStringLiteral("Менеджер архивов"), s.standardIcon(QStyle::SP_DirIcon));
    MakeAction("UpdateAction", QStringLiteral("Обновить"), s.standardIcon(QStyle::SP_BrowserReload));
    MakeAction("ImportAction", QStringLiteral("Импорт"), s.standardIcon(QStyle::SP_ArrowDown));
    MakeAction("OpenAction", QStringLiteral("Открыть"), s.standardIcon(QStyle::SP_DialogOpenButton));
    MakeAction("DeleteAction", QStringLiteral("Удалить"), s.standardIcon(QStyle::SP_TrashIcon));
    MakeAction("PrintAction", QStringLiteral("Печать"), s.standardIcon(QStyle::SP_FileDialogDetailedView));
    MakeAction("ReportAction", QStringLiteral("Экспорт в таблицу"),
               s.standardIcon(QStyle::SP_FileDialogListView));
    MakeAction("SizeUpAction", QStringLiteral("Уменьшить"), s.standardIcon(QStyle::SP_TitleBarShadeButton));
    MakeAction("SizeRestoreAction", QStringLiteral("Восстановить"),
               s.standardIcon(QStyle::SP_TitleBarNormalButton));
    MakeAction("SizeDownAction", QStringLiteral("Увеличить"),
               s.standardIcon(QStyle::SP_TitleBarUnshadeButton));
    QAction* sound = MakeAction("NotificationSoundAction", QStringLiteral("Звук уведомления"),
                                s.standardIcon(QStyle::SP_MediaVolume));
    sound->setCheckable(true);
    MakeAction("DeviceSyncAction", QStringLiteral("Синхронизация"), s.standardIcon(QStyle::SP_DriveHDIcon));
    MakeAction("HrvAction", QStringLiteral("Вариабельность ритма"))->setVisible(false);
    MakeAction("IntervalExportAction", QStringLiteral("Экспорт интервалов"));
    MakeAction("CloseAction", QStringLiteral("Закрыть"));
    MakeAction("MarkReadAction", QStringLiteral("Отметить как просмотренные"));
    MakeAction("MarkUnReadAction", QStringLiteral("Отметить как новые"));
    MakeAction("MarkImportantAction", QStringLiteral("Отметить как важные"));
    MakeAction("MarkNotImportantAction", QStringLiteral("Снять отметку важности"));
    auto* languages = new QActionGroup(this);
    for (const auto& [name, code] : cLanguageActions) {
        // chopped(6) removes "Action", so "EnglishAction" is captioned "English" until
        // localization.
        QAction* language = MakeAction(name, QString::fromLatin1(name).chopped(6));
        language->setCheckable(true);
        languages->addAction(language);
    }
    MakeAction("HelpAction", QStringLiteral("Справка"), s.standardIcon(QStyle::SP_DialogHelpButton));
    MakeAction("PrivacyPolicyAction", QStringLiteral("Политика конфиденциальности"));
    MakeAction("WebSiteAction", QStringLiteral("Веб-сайт"), s.standardIcon(QStyle::SP_DesktopIcon));
    MakeAction("SendEmailAction", QStringLiteral("Написать письмо"),
               s.standardIcon(QStyle::SP_MessageBoxInformation));
    MakeAction("CheckUpdateAction", QStringLiteral("Проверить обновления"));
    MakeAction("AboutAction", QStringLiteral("О программе"));

    // Enter and Delete belong to the list: elsewhere they reach the focused control.
    for (const auto& [name, key] :
         {std::pair{"OpenAction", Qt::Key_Return}, std::pair{"DeleteAction", Qt::Key_Delete}}) {
        // WidgetShortcut limits each key to widgets the action is added to; only the list view
        // adds these two, so Enter and Delete act only while it has focus.
        QAction* action = Action(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
    }

    connect(Action(QStringLiteral("PathAction")), &QAction::triggered, this, [this] { PathActionExecute(); });
    connect(Action(QStringLiteral("UpdateAction")), &QAction::triggered, this, [this] { LoadList(); });
    connect(Action(QStringLiteral("SizeUpAction")), &QAction::triggered, this,
            [this] { SizeUpActionExecute(); });
    connect(Action(QStringLiteral("SizeRestoreAction")), &QAction::triggered, this,
            [this] { SizeRestoreActionExecute(); });
    connect(Action(QStringLiteral("SizeDownAction")), &QAction::triggered, this,
            [this] { SizeDownActionExecute(); });
    connect(sound, &QAction::triggered, this, [this] { NotificationSoundActionExecute(); });
    connect(Action(QStringLiteral("CloseAction")), &QAction::triggered, this, [this] { close(); });
    connect(Action(QStringLiteral("HelpAction")), &QAction::triggered, this,
            [] { HelpCommand(cHelpContext); });
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"DeviceSyncAction", [this] { SyncDeviceActionExecute(); }},
        {"ReportAction", [this] { ReportActionExecute(); }},
        {"IntervalExportAction", [this] { ExportRrActionExecute(); }},
        {"PrintAction", [this] { PrintActionExecute(); }},
        {"DeleteAction", [this] { DeleteActionExecute(); }},
        {"MarkReadAction", [this] { MarkActionExecute(TMarkKind::mkRead); }},
        {"MarkUnReadAction", [this] { MarkActionExecute(TMarkKind::mkUnRead); }},
        {"MarkImportantAction", [this] { MarkActionExecute(TMarkKind::mkImportant); }},
        {"MarkNotImportantAction", [this] { MarkActionExecute(TMarkKind::mkNotImportant); }},
        {"OpenAction", [this] { OpenActionExecute(); }},
        {"ImportAction", [this] { ImportActionExecute(); }},
        {"FetcherAction", [this] { FetcherActionExecute(); }},
        {"AboutAction", [this] { AboutActionExecute(); }},
        {"SendEmailAction", [this] { SendEmailActionExecute(); }},
        {"WebSiteAction", [this] { WebSiteActionExecute(); }},
        {"PrivacyPolicyAction", [this] { OpenPrivacyActionExecute(); }},
        {"HrvAction", [this] { ShowHrvActionExecute(); }},
        {"CheckUpdateAction", [this] { CheckForUpdatesActionExecute(false); }}};
    // Each command is copied into its own slot, so the local array may end with this function; a
    // std::exception's text is shown as an error message.
    for (const auto& [name, command] : commands)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, [command = command] {
            // Nothing a command raises may leave the slot.
            try {
                command();
            } catch (const std::exception& e) {
                MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
            }
        });
    // Choosing a language applies it at once and then asks about a restart.
    for (const auto& [name, code] : cLanguageActions)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this,
                [this, code = code] { SetLangCode(code, true); });
}

// The menus, toolbars and popup share the same action objects, so hiding or disabling one in
// SetViewMode or InvListViewChange changes it everywhere.
void TArchiveForm::CreateMenus() {
    fMenuBar = new QMenuBar(this);
    fMenuBar->setObjectName(QStringLiteral("MainMenu"));
    fFileMenu = fMenuBar->addMenu(QStringLiteral("Файл"));
    fFileMenu->setObjectName(QStringLiteral("FileMenu"));
    for (const char* name : {"OpenAction", "ImportAction", "HrvAction", "DeleteAction", "PathAction",
                             "PrintAction", "ReportAction", "IntervalExportAction"})
        fFileMenu->addAction(Action(QString::fromLatin1(name)));
    fFileMenu->addSeparator();
    fFileMenu->addAction(Action(QStringLiteral("CloseAction")));
    fServiceMenu = fMenuBar->addMenu(QStringLiteral("Сервис"));
    fServiceMenu->setObjectName(QStringLiteral("ServiceMenu"));
    for (const auto& [name, code] : cLanguageActions)
        fServiceMenu->addAction(Action(QString::fromLatin1(name)));
    fServiceMenu->addSeparator();
    fServiceMenu->addAction(Action(QStringLiteral("DeviceSyncAction")));
    fHelpMenu = fMenuBar->addMenu(QStringLiteral("Справка"));
    fHelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    fHelpMenu->addAction(Action(QStringLiteral("HelpAction")));
    fHelpMenu->addAction(Action(QStringLiteral("PrivacyPolicyAction")));
    fHelpMenu->addSeparator();
    fHelpMenu->addAction(Action(QStringLiteral("WebSiteAction")));
    fHelpMenu->addAction(Action(QStringLiteral("SendEmailAction")));
    // Kept so SetViewMode can hide this separator together with the station-only items below it.
    fHelpSeparator = fHelpMenu->addSeparator();
    fHelpMenu->addAction(Action(QStringLiteral("CheckUpdateAction")));
    fHelpMenu->addAction(Action(QStringLiteral("AboutAction")));

    // Opened at the cursor by the list's customContextMenuRequested handler.
    fListPopupMenu = new QMenu(this);
    fListPopupMenu->setObjectName(QStringLiteral("ListPopupMenu"));
    for (const char* name : {"OpenAction", "DeleteAction", "ImportAction"})
        fListPopupMenu->addAction(Action(QString::fromLatin1(name)));
    fListPopupMenu->addSeparator();
    for (const char* name :
         {"MarkReadAction", "MarkUnReadAction", "MarkImportantAction", "MarkNotImportantAction"})
        fListPopupMenu->addAction(Action(QString::fromLatin1(name)));
    fListPopupMenu->addSeparator();
    fListPopupMenu->addAction(Action(QStringLiteral("IntervalExportAction")));
}

// Must run after fSplitter exists: the panel becomes the splitter's second pane, whose size
// BottomPanelHeight reads.
void TArchiveForm::CreateBottomPanel() {
    fBottomPanel = new QWidget(fSplitter);
    fBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(fBottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);

    fSignalPanel = new QWidget(fBottomPanel);
    fSignalPanel->setObjectName(QStringLiteral("SignalPanel"));
    auto* signalLayout = new QVBoxLayout(fSignalPanel);
    signalLayout->setContentsMargins(0, 0, 0, 0);
    fSignalEditor = new TkvSignalEditor(fSignalPanel);
    fSignalEditor->setObjectName(QStringLiteral("SignalEditor"));
    fSignalEditor->SetShowIsoline(false);
    signalLayout->addWidget(fSignalEditor);
    bottom->addWidget(fSignalPanel, 1);

    fInfoPageControl = new QTabWidget(fBottomPanel);
    fInfoPageControl->setObjectName(QStringLiteral("InfoPageControl"));
    // ToggleInfoPanel switches this width between cInfoPanelWidth and 0.
    fInfoPageControl->setFixedWidth(cInfoPanelWidth);
    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("InfoBox"));
    auto* form = new QFormLayout(info);
    form->setContentsMargins(6, 6, 6, 6);
    // Each field gets a label named after it with "Edit" or "Memo" replaced by "Label", e.g.
    // "AddressMemo" gets "AddressLabel". Memos are read-only and 44 pixels high at most, and among
    // the line edits only "EmailEdit" accepts typing.
    auto addEdit = [&](const char* aName, const QString& aCaption, bool aMemo = false) {
        QWidget* edit = nullptr;
        if (aMemo) {
            auto* memo = new QPlainTextEdit(info);
            memo->setReadOnly(true);
            memo->setMaximumHeight(44);
            edit = memo;
        } else {
            auto* line = new QLineEdit(info);
            line->setReadOnly(QLatin1String(aName) != QLatin1String("EmailEdit"));
            edit = line;
        }
        edit->setObjectName(QString::fromLatin1(aName));
        auto* label = new QLabel(aCaption, info);
        label->setObjectName(QString::fromLatin1(aName)
                                 .replace(QStringLiteral("Edit"), QStringLiteral("Label"))
                                 .replace(QStringLiteral("Memo"), QStringLiteral("Label")));
        form->addRow(label, edit);
    };
    addEdit("PatientNameEdit", QStringLiteral("Пациент"));
    addEdit("BirthdateEdit", QStringLiteral("Дата рождения"));
    addEdit("GenderEdit", QStringLiteral("Пол"));
    addEdit("IdEdit", QStringLiteral("Код"));
    addEdit("HeightEdit", QStringLiteral("Рост"));
    addEdit("WeightEdit", QStringLiteral("Вес"));
    addEdit("AddressMemo", QStringLiteral("Адрес"), true);
    addEdit("PhoneEdit", QStringLiteral("Телефон"));
    addEdit("EmailEdit", QStringLiteral("E-mail"));
    addEdit("NoteMemo", QStringLiteral("Примечание"), true);
    addEdit("CommentMemo", QStringLiteral("Комментарий"), true);
    addEdit("OrganizationEdit", QStringLiteral("Организация"));
    addEdit("DoctorEdit", QStringLiteral("Врач"));
    addEdit("OrganizationAddressEdit", QStringLiteral("Адрес организации"));
    addEdit("OrganizationPhoneEdit", QStringLiteral("Телефон организации"));
    addEdit("OrganizationEmailEdit", QStringLiteral("E-mail организации"));
    addEdit("OrganizationWebEdit", QStringLiteral("Веб-сайт организации"));
    // The fields scroll, so the lower panel can be made small.
    auto* infoScroll = new QScrollArea;
    infoScroll->setObjectName(QStringLiteral("InfoTabSheet"));
    infoScroll->setWidgetResizable(true);
    infoScroll->setFrameShape(QFrame::NoFrame);
    infoScroll->setWidget(info);
    fInfoPageControl->addTab(infoScroll, QStringLiteral("Информация"));

    auto* conclusion = new QWidget;
    conclusion->setObjectName(QStringLiteral("ConclusionTabSheet"));
    auto* conclusionLayout = new QVBoxLayout(conclusion);
    auto* memo = new QPlainTextEdit(conclusion);
    memo->setObjectName(QStringLiteral("ConclusionMemo"));
    // Tab moves the focus out of the editor instead of inserting a tab.
    memo->setTabChangesFocus(true);
    fConclusionMemo = memo;
    conclusionLayout->addWidget(memo, 2);
    auto* buttons = new QHBoxLayout;
    // Shows how many characters remain before cConclusionLimit, in plain text.
    auto* left = new QLabel(conclusion);
    left->setObjectName(QStringLiteral("LeftLabel"));
    left->setTextFormat(Qt::PlainText);
    fLeftLabel = left;
    buttons->addWidget(left, 1);
    auto* save = new QPushButton(QStringLiteral("Сохранить"), conclusion);
    save->setObjectName(QStringLiteral("SaveConclusionButton"));
    // Both buttons start disabled; ConclusionMemoChange and UpdateSendButton enable them as the
    // shown recording and its text allow.
    save->setEnabled(false);
    fSaveConclusionButton = save;
    buttons->addWidget(save);
    auto* send = new QPushButton(QStringLiteral("Отправить"), conclusion);
    send->setObjectName(QStringLiteral("SendButton"));
    send->setEnabled(false);
    fSendButton = send;
    buttons->addWidget(send);
    conclusionLayout->addLayout(buttons);
    auto* history = new QPlainTextEdit(conclusion);
    history->setObjectName(QStringLiteral("ConslusionsMemo"));
    history->setReadOnly(true);
    // The history is read-only, but eventFilter forwards printable keys typed into it to the
    // conclusion editor, so typing there still writes the conclusion.
    history->installEventFilter(this);
    fConslusionsMemo = history;
    conclusionLayout->addWidget(history, 1);
    fInfoPageControl->addTab(conclusion, QStringLiteral("Заключение"));
    bottom->addWidget(fInfoPageControl);
    // The size commands may make the lower panel small; its pages and the strip then clip.
    fInfoPageControl->setMinimumHeight(40);
    fSignalPanel->setMinimumHeight(40);

    // The small strip at the top right that shows or hides the information pages; ToggleInfoPanel
    // picks its image.
    fHidePanel = new TPanelEx(fBottomPanel);
    fHidePanel->setObjectName(QStringLiteral("HidePanel"));
    fHidePanel->setFixedWidth(12);
    bottom->addWidget(fHidePanel, 0, Qt::AlignTop);
    fHidePanel->setFixedHeight(24);
    fHidePanel->setContentsMargins(0, 1, 0, 0);
}

// Actions and menus come first, because the toolbars, list and popup pick actions by name. The
// model is created before the view, so the view's selection model exists when its signals are
// connected below.
void TArchiveForm::CreateControls() {
    CreateActions();
    CreateMenus();

    fToolBar = new QToolBar(this);
    fToolBar->setObjectName(QStringLiteral("ToolBar"));
    fToolBar->setIconSize(QSize(20, 20));
    auto addTool = [this](const char* aAction, const char* aButton) {
        fToolBar->addAction(Action(QString::fromLatin1(aAction)));
        // widgetForAction gives the button the toolbar made for the action, which is named here so
        // it can be found by name.
        fToolBar->widgetForAction(Action(QString::fromLatin1(aAction)))
            ->setObjectName(QString::fromLatin1(aButton));
    };
    addTool("FetcherAction", "FetcherToolButton");
    fPathLabel = new QLabel(QStringLiteral("Архив: "), fToolBar);
    fPathLabel->setObjectName(QStringLiteral("PathLabel"));
    fToolBar->addWidget(fPathLabel);
    fArchiveComvoBox = new QComboBox(fToolBar);
    fArchiveComvoBox->setObjectName(QStringLiteral("ArchiveComvoBox"));
    fArchiveComvoBox->setMinimumWidth(220);
    fArchiveComvoBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fToolBar->addWidget(fArchiveComvoBox);
    addTool("PathAction", "PathToolButton");
    fToolBar->addSeparator();
    for (const auto& [action, button] : {std::pair{"UpdateAction", "UpdateToolButton"},
                                         {"ImportAction", "ImportToolButton"},
                                         {"OpenAction", "OpenToolButton"},
                                         {"DeleteAction", "DeleteToolButton"},
                                         {"PrintAction", "PrintToolButton"},
                                         {"ReportAction", "ReportToolButton"}})
        addTool(action, button);
    fToolBar->addSeparator();
    fFilterEdit = new QLineEdit(fToolBar);
    fFilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    fFilterEdit->setMaximumWidth(200);
    fFilterEdit->setMinimumWidth(140);
    fToolBar->addWidget(fFilterEdit);
    fToolBar->addSeparator();
    for (const auto& [action, button] : {std::pair{"SizeUpAction", "SizeUpToolButton"},
                                         {"SizeRestoreAction", "SizeRestoreToolButton"},
                                         {"SizeDownAction", "SizeDownToolButton"},
                                         {"NotificationSoundAction", "NotificationSoundToolButton"},
                                         {"DeviceSyncAction", "DeviceSyncToolButton"}})
        addTool(action, button);
    // A right click on the sound button picks a sound file instead of showing a context menu.
    QWidget* soundButton = fToolBar->widgetForAction(Action(QStringLiteral("NotificationSoundAction")));
    soundButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(soundButton, &QWidget::customContextMenuRequested, this,
            [this] { NotificationSoundChooseFile(); });

    fDocToolBar = new QToolBar(this);
    fDocToolBar->setObjectName(QStringLiteral("DocToolBar"));
    fDocToolBar->setIconSize(QSize(20, 20));
    fDocToolBar->addAction(Action(QStringLiteral("WebSiteAction")));
    fDocToolBar->addAction(Action(QStringLiteral("SendEmailAction")));

    // The model is built over fTableList, so FillTable refreshes the view by resetting the list
    // between the model's BeginReset and EndReset.
    fModel = new TArchiveListModel(fTableList, this);
    fSplitter = new QSplitter(Qt::Vertical, this);
    fSplitter->setObjectName(QStringLiteral("Splitter"));
    fSplitter->setChildrenCollapsible(false);
    fInvListView = new QTreeView(fSplitter);
    fInvListView->setObjectName(QStringLiteral("InvListView"));
    fInvListView->setModel(fModel);
    fInvListView->setRootIsDecorated(false);
    fInvListView->setUniformRowHeights(true);
    fInvListView->setItemsExpandable(false);
    fInvListView->setAllColumnsShowFocus(true);
    fInvListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fInvListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fInvListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fInvListView->setContextMenuPolicy(Qt::CustomContextMenu);
    fInvListView->addAction(Action(QStringLiteral("OpenAction")));
    fInvListView->addAction(Action(QStringLiteral("DeleteAction")));
    // The filter on the view catches Ctrl+A for SelectAllRows.
    fInvListView->installEventFilter(this);
    QHeaderView* header = fInvListView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    // Starting widths, one per column; SetWindowState may replace them with saved ones through
    // LoadListView.
    const int widths[cArchiveColumnCount] = {165, 165, 120, 120, 150, 70, 60, 110, 110, 80, 60, 60, 70};
    for (int i = 0; i < cArchiveColumnCount; ++i)
        header->resizeSection(i, widths[i]);
    // Captions before localization; the language documents give the rest.
    const char* captions[cArchiveColumnCount] = {
        "Получена", "Начало записи", "Организация", "Врач",      "Пациент",   "Длительность", "Тип",
        "Старт",    "Регистратор",   "Статус",      "Сообщение", "Приоритет", "Метка"};
    for (int i = 0; i < cArchiveColumnCount; ++i)
        fModel->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(captions[i]));
    CreateBottomPanel();
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 1);

    // panel0 is added before panel1, which is what makes StatusPanel(0) the wide one.
    fStatusBar = new QStatusBar(this);
    fStatusBar->setObjectName(QStringLiteral("StatusBar"));
    fStatusBar->setSizeGripEnabled(false);
    auto* panel0 = new QLabel(fStatusBar);
    panel0->setFixedWidth(500);
    auto* panel1 = new QLabel(fStatusBar);
    panel1->setFixedWidth(50);
    fStatusBar->addWidget(panel0);
    fStatusBar->addWidget(panel1);
    // Added as a permanent widget so it stays at the right; HProgressUpdateList shows it only
    // during a scan or a mark run.
    fProgressBar = new QProgressBar(fStatusBar);
    fProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    fProgressBar->setRange(0, 100);
    fProgressBar->setMaximumWidth(200);
    fStatusBar->addPermanentWidget(fProgressBar);
    fProgressBar->setVisible(false);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 16, 0);
    top->addWidget(fToolBar, 1);
    top->addWidget(fDocToolBar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(fMenuBar);
    layout->addLayout(top);
    layout->addWidget(fSplitter, 1);
    layout->addWidget(fStatusBar);

    // activated fires only on the user's choice, so UpdateComvoBox refilling the box does not
    // change the folders.
    connect(fArchiveComvoBox, qOverload<int>(&QComboBox::activated), this,
            [this](int aIndex) { ArchiveComvoBoxChange(aIndex); });
    connect(fFilterEdit, &QLineEdit::textChanged, this, [this] { FilterEditChange(); });
    fFilterEdit->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int aColumn) { InvListViewColumnClick(aColumn); });
    // A selection change first updates the shown record, then the enabled and visible commands.
    connect(fInvListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        InvListViewSelectItem();
        InvListViewChange();
    });
    connect(fInvListView, &QAbstractItemView::doubleClicked, this, [this] { OpenActionExecute(); });
    connect(fInvListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& aAt) { fListPopupMenu->popup(fInvListView->viewport()->mapToGlobal(aAt)); });
    // F1 opens help anywhere in the window, not only from the menu.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [] { HelpCommand(cHelpContext); });
}

// ---------------------------------------------------------------- view mode and creation

void TArchiveForm::SetViewMode(TViewMode aValue) {
    // vmStation shows the service menu and support items and hides Open; only vmKV shows Import
    // and hides Print. Each mode has its own title: text row 46, row 45, or the localized caption.
    fViewMode = aValue;
    const bool station = aValue == vmStation;
    fServiceMenu->menuAction()->setVisible(station);
    Action(QStringLiteral("PrintAction"))->setVisible(aValue != vmKV);
    Action(QStringLiteral("ImportAction"))->setVisible(aValue == vmKV);
    Action(QStringLiteral("OpenAction"))->setVisible(aValue != vmStation);
    for (const char* name : {"AboutAction", "SendEmailAction", "WebSiteAction", "CheckUpdateAction"})
        Action(QString::fromLatin1(name))->setVisible(station);
    fHelpSeparator->setVisible(station);
    switch (aValue) {
    case vmKV:
        setWindowTitle(Row(46));
        break;
    case vmStation:
        setWindowTitle(Row(45));
        break;
    case vmQeb:
        setWindowTitle(fFormCaption);
        break;
    }
    // Open and Import also depend on the mode, so the command states are worked out again.
    InvListViewChange();
}

void TArchiveForm::SetPaletteCode(int aCode) {
    // Any code other than 0 clears the light palette; the editor is redrawn to take it up.
    UseLightPalette = aCode == 0;
    fSignalEditor->UpdateView();
    fSignalEditor->update();
}

// When the machine-wide key passes CheckKey its Path is used, with the current value as default.
// Otherwise the user's Path is read, with the machine's as its default. The result always ends in
// "DATA/", e.g. a Path of "/opt/k" gives "/opt/k/DATA/".
QString TArchiveForm::GetKvProgramDataPath() {
    const QString name = QStringLiteral("Path");
    QString path;
    if (CheckKey(TRootKey::rkLocalMachine, cProductRegistryPath)) {
        path =
            GetStrParamFromRegistry(TRootKey::rkLocalMachine, cProductRegistryPath, name, fKvProgramDataPath);
    } else {
        const QString machine =
            GetStrParamFromRegistry(TRootKey::rkLocalMachine, cProductRegistryPath, name, fKvProgramDataPath);
        path = GetStrParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, name, machine);
    }
    // No program folder set: the data folder itself, never the file system's root.
    if (path.isEmpty()) path = fAppDataPath;
    return QString::fromStdString(IncludeTrailingPathDelimiter(path.toStdString())) + QStringLiteral("DATA/");
}

int TArchiveForm::BottomPanelHeight() const {
    // While a height waits for the window to be shown it is returned as is, so FormClose saves the
    // wanted height even for a window whose panes never got a size.
    if (fPendingBottomHeight) return *fPendingBottomHeight;
    const QList<int> sizes = fSplitter->sizes();
    return sizes.size() > 1 ? sizes[1] : fBottomPanel->height();
}

void TArchiveForm::SetBottomPanelHeight(int aHeight) {
    // A resize just made reaches the splitter with the layout.
    if (layout()) layout()->activate();
    const QList<int> sizes = fSplitter->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    // A hidden window's panes get their size only when it is shown. Split a guessed height now
    // and the first resize would share out the difference, so the strip grew at every opening.
    if (total <= 0) {
        fPendingBottomHeight = std::max(aHeight, 0);
        return;
    }
    fPendingBottomHeight.reset();
    // With panes of 400 and 300 (total 700), asking for 900 gives sizes 0 and 700, and a negative
    // height gives 700 and 0.
    aHeight = std::clamp(aHeight, 0, total);
    fSplitter->setSizes({total - aHeight, aHeight});
}

void TArchiveForm::SetWindowState() {
    try {
        // Any failure while reading the saved state ends the rest of the steps; the bottom height
        // defaults to half the window.
        LoadWindowState(this, fIniFileName, QStringLiteral("ArchiveForm"));
        const TIniFile ini(fIniFileName);
        SetBottomPanelHeight(
            ini.ReadInteger(QStringLiteral("BottomPanel"), QStringLiteral("Height"), height() / 2));
        LoadListView(fInvListView, fIniFileName, QStringLiteral("InvList"));
        FitColumnsToCaptions(fInvListView);
        const QStringList args = QCoreApplication::arguments();
        // The "/updated" first argument, in any letter case, shows the update message once as the
        // window opens.
        if (args.size() > 1 && args[1].compare(QLatin1String("/updated"), Qt::CaseInsensitive) == 0)
            MessageDlgTitle(Row(40), Row(49), mtInformation, {Row(35)}, MsgButtons({mbOK}));
        fSignalEditor->SetShowHrView(ini.ReadBool(QStringLiteral("SignalEditor"),
                                                  QStringLiteral("ShowHrView"), fSignalEditor->ShowHrView()));
    } catch (const std::exception& e) {
        DebugMsg(std::string("Archive window state: ") + e.what());
        // When a failure came before the window got any size, the saved geometry alone is read
        // once more.
        if (BottomPanelHeight() == 0 && height() == 0)
            LoadWindowState(this, fIniFileName, QStringLiteral("ArchiveForm"));
    }
}

bool TArchiveForm::InitForm() {
    // Only vmKV has a start window. It is skipped when the user turned it off and at least one
    // archive is defined, and cancelling it cancels the archive window.
    if (fViewMode != vmKV) return true;
    TkvArchiveDefList& list = ArchiveDefList();
    if (!GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, cShowStartWindowName,
                                  true) &&
        list.GetCount() > 0)
        return true;
    TStartForm start(list, this);
    if (ExecDialog(start) != QDialog::Accepted) return false;
    UpdateComvoBox();
    return true;
}

int TArchiveForm::ShowArchive() {
    // A cancelled start window returns Rejected without showing the archive.
    if (!InitForm()) return QDialog::Rejected;
    return ExecDialog(*this);
}

void TArchiveForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    // A spontaneous show comes from the window system, e.g. after a restore, and redoes nothing. A
    // show made by the program applies a waiting height and clears fClosed so the next close saves
    // again. It also restarts the monitors and the scan through UpdatePathList.
    if (aEvent->spontaneous()) return;
    if (fPendingBottomHeight) SetBottomPanelHeight(*fPendingBottomHeight);
    fClosed = false;
    UpdatePathList();
}

void TArchiveForm::resizeEvent(QResizeEvent* aEvent) {
    QDialog::resizeEvent(aEvent);
    const int h = height();
    // At a height of 800: restore gives 400, SizeUp gives 800 × 0.25 − 30 = 170, and SizeDown
    // gives 800 × 0.6 + 40 = 520 for the lower panel.
    fDefaultProcHeight = h / 2;
    fUpProcHeight = static_cast<int>(std::nearbyint(h * 0.25 - 30));
    fDownProcHeight = static_cast<int>(std::nearbyint(h * 0.6 + 40));
}

void TArchiveForm::SizeUpActionExecute() {
    SetBottomPanelHeight(fUpProcHeight);
}
void TArchiveForm::SizeRestoreActionExecute() {
    SetBottomPanelHeight(fDefaultProcHeight);
}
void TArchiveForm::SizeDownActionExecute() {
    SetBottomPanelHeight(fDownProcHeight);
}

void TArchiveForm::ToggleInfoPanel() {
    // The pages count as shown only when visible with a width above zero; hiding sets the width to
    // 0 so the signal panel takes the space, and image 8 then offers to show them again.
    const bool shown = fInfoPageControl->width() > 0 && fInfoPageControl->isVisible();
    fInfoPageControl->setFixedWidth(shown ? 0 : cInfoPanelWidth);
    fInfoPageControl->setVisible(!shown);
    fHidePanel->SetImageIndex(shown ? 8 : 9);
    fHidePanel->update();
}

// ---------------------------------------------------------------- closing

void TArchiveForm::done(int aResult) {
    // Every way the dialog ends goes through done, so the state is saved there; fClosed keeps a
    // second call from saving again.
    FormClose();
    QDialog::done(aResult);
}

void TArchiveForm::keyPressEvent(QKeyEvent* aEvent) {
    // The window has no Escape command; a dialog's Escape would close it.
    if (aEvent->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(aEvent);
}

void TArchiveForm::FormClose() {
    if (fClosed) return;
    fClosed = true;
    // The change timer is switched off so no scan starts after the state is saved.
    fChangeDirTimer->SetEnabled(false);
    SetBoolParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QStringLiteral("NotificationSound"),
                           fNotificationSound);
    SaveWindowState(this, fIniFileName, QStringLiteral("ArchiveForm"));
    TIniFile ini(fIniFileName);
    ini.WriteInteger(QStringLiteral("BottomPanel"), QStringLiteral("Height"), BottomPanelHeight());
    SaveListView(fInvListView, fIniFileName, QStringLiteral("InvList"));
    ini.WriteBool(QStringLiteral("SignalEditor"), QStringLiteral("ShowHrView"), fSignalEditor->ShowHrView());
    // A running scan is terminated and joined; what it queued is dropped with it.
    fUpdateInvListThread.reset();
    fFinishedScan.reset();
}

// ---------------------------------------------------------------- folder choice

void TArchiveForm::UpdateComvoBox() {
    // Item 0 (text row 26) stands for no single archive and item i + 1 for archive i, hence the +1
    // here and the −1 in ArchiveComvoBoxChange.
    const TkvArchiveDefList& list = ArchiveDefList();
    fArchiveComvoBox->clear();
    fArchiveComvoBox->addItem(Row(26));
    for (int i = 0; i < list.GetCount(); ++i)
        fArchiveComvoBox->addItem(list.GetItem(i)->Path());
    const int index = list.SelectedIndex() + 1;
    if (index < fArchiveComvoBox->count()) fArchiveComvoBox->setCurrentIndex(index);
    fArchiveComvoBox->setToolTip(fArchiveComvoBox->currentText());
}

void TArchiveForm::ArchiveComvoBoxChange(int aIndex) {
    TkvArchiveDefList& list = ArchiveDefList();
    // Item 0 or an index past the archives clears the selection, so every archive is listed.
    if (aIndex <= 0 || aIndex > list.GetCount()) {
        list.SetSelected(nullptr);
    } else {
        list.SetSelected(list.GetItem(aIndex - 1));
    }
    fArchiveComvoBox->setToolTip(fArchiveComvoBox->currentText());
    UpdatePathList();
}

void TArchiveForm::UpdatePathList() {
    const TkvArchiveDefList& list = ArchiveDefList();
    std::vector<std::string> paths;
    auto addFolder = [&paths](const QString& aPath) {
        FileList(IncludeTrailingPathDelimiter(aPath.toStdString()), paths, std::string(), true, true);
    };
    // A selected archive gives its own folders; with none, the folders of all archives are
    // collected.
    if (const TkvArchiveDefObject* selected = list.GetSelected()) {
        addFolder(selected->Path());
    } else {
        for (int i = 0; i < list.GetCount(); ++i)
            addFolder(list.GetItem(i)->Path());
    }
    // The old monitors stop before the list changes, so no watch runs on a folder that has left
    // it.
    StopMonitors();
    // The scan holds its own copy of the folder list, so the list may change under it.
    fPathList = std::move(paths);
    fDirMonList.SetPathList(fPathList);
    StartMonitors();
    LoadList();
}

void TArchiveForm::PathActionExecute() {
    {
        // The manager dialog is destroyed before the box and folders are refreshed from the list
        // it edited.
        TArchiveSelectForm manager(ArchiveDefList(), this);
        ExecDialog(manager);
    }
    UpdateComvoBox();
    UpdatePathList();
}

void TArchiveForm::ReloadArchiveDefs() {
    // Reached from a reload request over the local socket: another program changed the archive
    // list in the registry.
    ArchiveDefList().LoadFromRegistry();
    UpdateComvoBox();
    UpdatePathList();
}

void TArchiveForm::StopMonitors() {
    {
        std::lock_guard<std::mutex> lock(fWaitLock);
        fStopWaits = true;
    }
    fWaitWake.notify_all();
    fDirMonList.SetActive(false);
    std::lock_guard<std::mutex> lock(fWaitLock);
    fStopWaits = false;
}

void TArchiveForm::StartMonitors() {
    // fUnwatched is rebuilt on every start. A fStartMonitor option replaces each monitor's own
    // Start, and a folder whose start fails is noted and the rest go on. All failures then appear
    // in panel 0, its tooltip and one warning.
    fUnwatched.clear();
    for (int i = 0; i < fDirMonList.Count(); ++i) {
        TDirMon& monitor = fDirMonList.Item(i);
        try {
            if (fOptions.StartMonitor) {
                fOptions.StartMonitor(monitor);
            } else {
                monitor.Start();
            }
        } catch (const std::exception& e) {
            fUnwatched.append(QString::fromStdString(monitor.Path()) + QStringLiteral(": ") +
                              QString::fromUtf8(e.what()));
        }
    }
    QLabel* panel = StatusPanel(0);
    if (fUnwatched.isEmpty()) {
        if (panel) panel->clear();
        return;
    }
    if (panel) {
        panel->setText(fUnwatched.join(QStringLiteral("; ")));
        panel->setToolTip(fUnwatched.join('\n'));
    }
    MessageDEx(fUnwatched.join('\n'), mtWarning, MsgButtons({mbOK}));
}

// ---------------------------------------------------------------- the list

void TArchiveForm::LoadList() {
    // A closed window waiting to be freed starts no scan.
    if (fPauseUpdate || fClosed) return;
    if (fUpdateInvListThread) {
        // Files may have come after the running scan listed their folder.
        fRescanWanted = true;
        return;
    }
    // A finished scan still waiting for its posted release is freed here before the next one
    // starts.
    fFinishedScan.reset();
    fRescanWanted = false;
    auto scan =
        std::make_unique<TUpdateInvListThread>(fPathList, fKvProgramDataPath.toStdString(), fDispatcher);
    scan->SetOnEnd([this](TUpdateInvListThread&) { HEndUpdate(); });
    scan->SetOnProgress([this](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
        aCanceled = false;
        HProgressUpdateList(aMode, aValue);
    });
    fUpdateInvListThread = std::move(scan);
    // fScanCount lets HOnChangeDirTimer tell whether LoadList started a scan.
    ++fScanCount;
    fUpdateInvListThread->Start();
    // The table shows what the database holds now, while the scan runs.
    FillTable();
}

void TArchiveForm::HEndUpdate() {
    // The scan object is freed later, outside its own call.
    fFinishedScan = std::move(fUpdateInvListThread);
    fGuard.Post([this] { fFinishedScan.reset(); });
    FillTable();
    // The rescan starts only after fUpdateInvListThread is empty; otherwise LoadList would just
    // set the flag again.
    if (fRescanWanted) LoadList();
}

void TArchiveForm::HProgressUpdateList(TProgressEventMode aMode, std::int32_t aValue) {
    switch (aMode) {
    case pmStart:
        fProgressBar->setVisible(true);
        break;
    case pmProgress:
        // Values outside 0 to 100 are clamped, e.g. 130 shows as 100.
        fProgressBar->setValue(std::clamp(aValue, 0, 100));
        break;
    case pmEnd:
        fProgressBar->setVisible(false);
        break;
    }
}

std::string TArchiveForm::QueryFolder() const {
    // The chosen folder with its delimiter, so neither its subfolders' entries in the
    // watch list nor a sibling whose name starts the same way change what is listed.
    if (const TkvArchiveDefObject* selected = ArchiveDefList().GetSelected())
        return IncludeTrailingPathDelimiter(selected->Path().toStdString());
    // With no archive selected and one folder watched, that folder is used; with several, the
    // empty string is passed.
    if (fPathList.size() == 1) return IncludeTrailingPathDelimiter(fPathList.front());
    return {};
}

void TArchiveForm::FillTable() {
    // flock stops reentry and keeps the selection handlers quiet while the model is reset, so
    // clearing and restoring the selection below does not reach ShowRecord. fSelectedFile and the
    // shown recording stay as they were.
    if (fPauseUpdate || flock) return;
    flock = true;
    DebugMsg("FillTable");
    // While the prompt text fills the box, it counts as empty.
    const std::string filter = fFilterPrompt ? std::string() : fFilterEdit->text().toStdString();
    // The ids in the order shown; the rows' texts are fetched as the view shows them.
    std::optional<std::vector<std::int64_t>> ids;
    // A failed query leaves ids empty, which gives an empty table and ShowListError; the
    // previously selected file is found again by name, so its new row is selected and scrolled to.
    std::int64_t selectedId = 0;
    try {
        ids = SortedListIds(QueryFolder(), filter, fSortedColumn, fAscending);
        if (!fSelectedFile.empty()) selectedId = ArchiveClientDB()->FindRecordByFileName(fSelectedFile);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Archive list: ") + e.what());
    }
    fModel->BeginReset();
    fTableList.Reset(ids ? std::move(*ids) : std::vector<std::int64_t>());
    fModel->EndReset();
    QItemSelectionModel* selection = fInvListView->selectionModel();
    selection->clearSelection();
    if (const auto row = selectedId != 0 ? fTableList.RowOf(selectedId) : std::nullopt) {
        fTableList.Item(*row); // fetched now: the record view reads it
        const QModelIndex index = fModel->index(static_cast<int>(*row), 0);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        fInvListView->scrollTo(index);
    }
    fInvListView->viewport()->update();
    flock = false;
    // Reports a failed query, or puts the status panel back once the list reads again.
    ShowListError(!ids);
    InvListViewChange();
    // Every refill starts or asks for a new-record notice round.
    NotifyNewRec();
}

void TArchiveForm::ShowListError(bool aFailed) {
    QLabel* panel = StatusPanel(0);
    if (!aFailed) {
        // On recovery the panel goes back to any unwatched-folder text; nothing is done when no
        // error was shown.
        if (fListError.isEmpty()) return;
        fListError.clear();
        if (panel) {
            panel->setText(fUnwatched.join(QStringLiteral("; ")));
            panel->setToolTip(fUnwatched.join('\n'));
        }
        return;
    }
    QString text = QString::fromStdString(LastListError());
    if (text.isEmpty()) text = QStringLiteral("The archive database could not be read.");
    if (panel) {
        panel->setText(text);
        panel->setToolTip(text);
    }
    // Once until the list can be read again: every keystroke in the filter refills.
    if (!fListError.isEmpty()) return;
    fListError = text;
    MessageDEx(text, mtError, MsgButtons({mbOK}));
}

void TArchiveForm::InvListViewColumnClick(int aColumn) {
    // Clicking a column sorts by it or flips its direction through ClickSortColumn, and the table
    // is then read again in that order.
    ClickSortColumn(*fInvListView->header(), aColumn, fSortedColumn, fAscending);
    FillTable();
}

void TArchiveForm::InvListViewSelectItem() {
    if (flock) return;
    const QModelIndex current = fInvListView->selectionModel()->currentIndex();
    const bool selected =
        current.isValid() && fInvListView->selectionModel()->isRowSelected(current.row(), {});
    TFileItem* item = selected ? fModel->Item(current.row()) : nullptr;
    // The row index is stored in the item itself.
    if (item) item->ItemIdex = current.row();
    ShowRecord(item);
}

void TArchiveForm::InvListViewChange() {
    if (flock) return;
    const QModelIndexList rows =
        fInvListView->selectionModel() ? fInvListView->selectionModel()->selectedRows() : QModelIndexList();
    const bool any = !rows.isEmpty();
    Action(QStringLiteral("DeleteAction"))->setEnabled(any);
    Action(QStringLiteral("PrintAction"))->setEnabled(any);
    Action(QStringLiteral("IntervalExportAction"))->setEnabled(any);
    Action(QStringLiteral("ImportAction"))->setEnabled(any && fViewMode == vmKV);
    Action(QStringLiteral("OpenAction"))->setEnabled(any && fViewMode != vmStation);
    // Each mark command shows only when it would change something, e.g. one new, important row
    // shows only Mark read and Mark not important.
    bool anyNew = false, anyViewed = false, anyImportant = false, anyPlain = false;
    for (const QModelIndex& index : rows) {
        const TFileItem* item = fModel->Item(index.row());
        if (!item) continue;
        (item->New ? anyNew : anyViewed) = true;
        (item->Important ? anyImportant : anyPlain) = true;
    }
    Action(QStringLiteral("MarkReadAction"))->setVisible(anyNew);
    Action(QStringLiteral("MarkUnReadAction"))->setVisible(anyViewed);
    Action(QStringLiteral("MarkImportantAction"))->setVisible(anyPlain);
    Action(QStringLiteral("MarkNotImportantAction"))->setVisible(anyImportant);
}

void TArchiveForm::SelectAllRows() {
    // flock silences the per-change handlers during selectAll, so both run once afterwards instead
    // of once per change.
    flock = true;
    fInvListView->selectAll();
    flock = false;
    InvListViewSelectItem();
    InvListViewChange();
}

std::vector<int> TArchiveForm::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : fInvListView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Ascending order, so callers walking backwards go from the last row to the first.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---------------------------------------------------------------- service commands

void TArchiveForm::SyncDeviceActionExecute() {
    // While paused, LoadList, FillTable and the change timer do nothing, so the files the sync
    // writes do not trigger scans until it is over.
    fPauseUpdate = true;
    // Cleared however the sync ends, a raise included; the files just written then give no
    // notice for the next gap.
    struct TResume {
        TArchiveForm& Form;
        ~TResume() {
            Form.fPauseUpdate = false;
            Form.fPrevPlayTime = Form.TickCount();
        }
    } resume{*this};
    if (fPathList.empty()) {
        MessageDEx(QStringLiteral("Path not found"), mtWarning, MsgButtons({mbOK}));
        return;
    }
    // A new syncer each time, on the folder current now: nothing of an earlier sync (its
    // folder, its patient) carries over.
    const std::string folder = fPathList.front();
    // fOptions.MakeDeviceSync, when set, replaces the USB syncer.
    std::unique_ptr<IDeviceSync> sync =
        fOptions.MakeDeviceSync ? fOptions.MakeDeviceSync(folder) : MakeUsbDeviceSync(fDispatcher, folder);
    std::exception_ptr raised;
    try {
        RunDeviceSync(this, *sync, [this] { HSyncEnd(); });
    } catch (...) {
        raised = std::current_exception();
    }
    // The syncer is freed before the list reloads, whatever ended the sync.
    sync.reset();
    // The list refills only once the pause is over.
    fPauseUpdate = false;
    LoadList();
    // A raise from the sync comes out only after the list reloaded; the command wrapper shows its
    // text.
    if (raised) std::rethrow_exception(raised);
}

void TArchiveForm::HSyncEnd() {
    FillTable();
    // Acts only when an Open is waiting for a load to finish.
    OpenLoadedSelection();
}

void TArchiveForm::ReportActionExecute() {
    // Exports every row of the list, not just the selected ones.
    ExportArchiveList(this, fTableList.All());
}

void TArchiveForm::ExportRrActionExecute() {
    // An empty folder means the user cancelled.
    const QString folder = SelDir(this, QString());
    if (folder.isEmpty()) return;
    const std::vector<int> rows = SelectedRows();
    std::vector<TIntervalExportItem> items;
    // Rows go from the last selected to the first.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (const TFileItem* item = fModel->Item(*row))
            items.push_back({QString::fromStdString(item->FileName), 0, 0});
    // Returns only once the export thread has ended: the message never comes early.
    ShowIntervalExportResult(RunIntervalExport(this, std::move(items), folder));
}

void TArchiveForm::PrintActionExecute() {
    PrintRecording(this, fVadAzoSignal.get(), fFilterSignal.get(), fSignalEditor->MarkerTimeCount());
}

void TArchiveForm::DeleteActionExecute() {
    // Acts only while the list has the focus, matching its Delete shortcut.
    if (focusWidget() != fInvListView) return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || !ConfirmDelete(static_cast<int>(rows.size()))) return;
    std::vector<std::string> files;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (const TFileItem* item = fModel->Item(*row)) files.push_back(item->FileName);
    // The next row is selected before the files go, which makes ShowRecord take its file as
    // fSelectedFile. FillTable then finds it by name at its new row: with rows {2, 3} of 6
    // deleted, row 4 is selected and ends up at row 2.
    const std::optional<int> next = RowAfterDelete(rows, static_cast<int>(fTableList.size()));
    QItemSelectionModel* selection = fInvListView->selectionModel();
    selection->clearSelection();
    if (next) {
        const QModelIndex index = fModel->index(*next, 0);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        fInvListView->setFocus();
    }
    // Resetting the notice time keeps the change events of this deletion from playing a notice
    // within fOptions.NoticeGap.
    fPrevPlayTime = TickCount();
    // A file that could not be deleted is only logged.
    DeleteRecordingFiles(files);
    FillTable();
}

void TArchiveForm::MarkActionExecute(TMarkKind aKind) {
    HProgressUpdateList(pmStart, 0);
    std::vector<const TFileItem*> rows;
    for (int row : SelectedRows())
        rows.push_back(fModel->Item(row));
    // Ids and values now: pending events may refill the list while the marks are stored.
    const std::vector<TMarkStep> steps = MarkSteps(rows, aKind);
    // The row pointers are dropped before StoreMarks processes events that may refill the list.
    rows.clear();
    StoreMarks(
        steps, aKind, [this](int aPercent) { HProgressUpdateList(pmProgress, aPercent); },
        [] { QCoreApplication::processEvents(); });
    HProgressUpdateList(pmEnd, 0);
    // Clearing the selection also clears the record view through InvListViewSelectItem.
    fInvListView->selectionModel()->clearSelection();
    FillTable();
    // A viewed mark pending on the timer is no longer needed.
    if (aKind == TMarkKind::mkRead) fNewTimer->stop();
}

// ---------------------------------------------------------------- filter box

void TArchiveForm::SetFilterPrompt() {
    ShowFilterPrompt(*fFilterEdit, fFilterPrompt);
}

void TArchiveForm::FilterEditChange() {
    // Prompt text going in or out does not refill.
    if (fFilterPrompt) return;
    FillTable();
}

bool TArchiveForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == fConslusionsMemo && aEvent->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(aEvent)->text();
        // Only printable text is forwarded; arrows, Ctrl+C and other keys stay with the history.
        if (!text.isEmpty() && text.at(0).isPrint()) {
            ConslusionsMemoKeyPress(text);
            return true;
        }
    }
    if (aWatched == fFilterEdit) {
        // FilterPromptEvent keeps the prompt in step with the focus and does not consume the
        // event.
        FilterPromptEvent(*fFilterEdit, *aEvent, fFilterPrompt);
    } else if (aWatched == fInvListView && aEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(aEvent);
        // Only Ctrl+A, with at most the keypad flag, selects all; Shift or Alt with it falls
        // through.
        if (key->key() == Qt::Key_A && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            SelectAllRows();
            return true;
        }
    }
    return QDialog::eventFilter(aWatched, aEvent);
}

// ---------------------------------------------------------------- monitoring

std::uint32_t TArchiveForm::TickCount() const {
    // Milliseconds since the epoch cut to 32 bits, so it wraps about every 49.7 days. Differences
    // taken as uint32, as in HOnChangeDirTimer, stay right across the wrap.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Clock().Now().toMSecsSinceEpoch()));
}

void TArchiveForm::RestartChangeTimer() {
    // Switched off and on so each relevant change moves the timer's firing back.
    fChangeDirTimer->SetEnabled(false);
    fChangeDirTimer->SetEnabled(true);
}

bool TArchiveForm::HOnChangeDirMon(const std::string& aFileName) {
    // The folder alone: the watch lost events, so a scan must catch up.
    if (LowerExtension(aFileName) == ".zar" || (!aFileName.empty() && aFileName.back() == '/'))
        RestartChangeTimer();
    return true;
}

TArchiveForm::TWaitResult TArchiveForm::WaitWhileInUse(const std::string& aFileName) {
    // Polls FileInUse every fOptions.InUsePoll until the file is free, fOptions.InUseLimit passes,
    // or StopMonitors asks to stop. The lock is released around FileInUse so fStopWaits can be set
    // meanwhile, and the wait's predicate wakes it at once.
    const auto deadline = std::chrono::steady_clock::now() + fOptions.InUseLimit;
    std::unique_lock<std::mutex> lock(fWaitLock);
    while (true) {
        if (fStopWaits) return TWaitResult::wrStopped;
        lock.unlock();
        const bool inUse = FileInUse(aFileName);
        lock.lock();
        if (!inUse) return TWaitResult::wrFree;
        if (std::chrono::steady_clock::now() >= deadline) return TWaitResult::wrTimedOut;
        DebugMsg("<<<< Used !!!!" + aFileName);
        fWaitWake.wait_for(lock, fOptions.InUsePoll, [this] { return fStopWaits; });
    }
}

bool TArchiveForm::HOnCreatedDirMon(const std::string& aFileName) {
    const std::string ext = LowerExtension(aFileName);
    // Any extension containing ".smsg" counts as a receipt, read once its writer has let it go.
    if (ext.find(".smsg") != std::string::npos) {
        if (WaitWhileInUse(aFileName) != TWaitResult::wrFree) return true;
        bool delivered = false;
        try {
            delivered = TUpdateInvListThread::ProcMsgFile(aFileName);
        } catch (const std::exception& e) {
            // Left for the next scan; the watch goes on.
            DebugMsg("Receipt " + aFileName + ": " + e.what());
        }
        // Only a delivered receipt gives a tray notice and refreshes the history of the recording
        // shown.
        if (delivered)
            fGuard.Post([this] {
                Notifier().TrayNotice(*fTrayIcon, Row(37));
                // The user may be typing: the editor keeps its text.
                if (fShownRecordId != 0) ShowMessages(fShownRecordId, false);
            });
    } else if (ext == ".zar") {
        // A recording still held open after the limit is remembered in fAbandoned;
        // HOnModifiedDirMon triggers its scan once it changes.
        if (WaitWhileInUse(aFileName) == TWaitResult::wrTimedOut) {
            std::lock_guard<std::mutex> lock(fWaitLock);
            fAbandoned.insert(aFileName);
        }
    }
    return true;
}

bool TArchiveForm::HOnModifiedDirMon(const std::string& aFileName) {
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(fWaitLock);
        // erase both tests and forgets the name, so one modification restarts the timer once.
        abandoned = fAbandoned.erase(aFileName) > 0;
    }
    if (abandoned) {
        RestartChangeTimer();
    } else if (LowerExtension(aFileName) == ".zar" && ListedWithOtherSize(aFileName)) {
        // Another program's copy holds no lock: a file listed while it was being written
        // is read again once its writer has closed it, without a new-record notice.
        fGuard.Post([this] { LoadList(); });
    }
    return true;
}

bool TArchiveForm::HOnDeletedDirMon(const std::string& aFileName) {
    // The database row follows the file, so a deleted recording leaves the list at the next
    // refill.
    DeleteRecordFromDB(aFileName);
    return true;
}

bool TArchiveForm::HOnRenamedDirMon(const std::string& aOldName, const std::string& aNewName) {
    RenameRecordDB(aOldName, aNewName);
    return true;
}

void TArchiveForm::HOnChangeDirTimer() {
    // Switched off first, so the timer fires once per restart.
    fChangeDirTimer->SetEnabled(false);
    if (fPauseUpdate) return;
    const std::uint32_t now = TickCount();
    // With NoticeGap 5000 and the last notice at tick 1000, a firing at 7000 plays one (6000 >
    // 5000) and a firing at 4000 does not.
    if (static_cast<std::uint32_t>(now - fPrevPlayTime) > fOptions.NoticeGap) {
        fPrevPlayTime = now;
        PlayNotice();
    }
    const int scans = fScanCount;
    LoadList();
    // A scan that started has filled the list already.
    if (fScanCount == scans) FillTable();
}

void TArchiveForm::PlayNotice() {
    INotifier& notifier = Notifier();
    // The chosen sound file plays when it exists, else the built-in sound; flashing and the tray
    // notice follow whether or not sound is on.
    if (fNotificationSound) {
        const QString file = GetStrParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                                     QStringLiteral("NotificationSoundFile"), QString());
        if (!file.isEmpty() && QFileInfo(file).isFile()) {
            notifier.PlayWaveFile(file);
        } else {
            notifier.PlayResourceSound(QStringLiteral("IDW_NOTIFICATION"));
        }
    }
    notifier.Flash(*this);
    notifier.TrayNotice(*fTrayIcon, Row(38));
}

void TArchiveForm::NotificationSoundActionExecute() {
    // The setting is written to the registry only when the window closes.
    fNotificationSound = !fNotificationSound;
    UpdateSoundButton();
}

void TArchiveForm::UpdateSoundButton() {
    QAction* sound = Action(QStringLiteral("NotificationSoundAction"));
    sound->setChecked(fNotificationSound);
    sound->setIcon(
        style()->standardIcon(fNotificationSound ? QStyle::SP_MediaVolume : QStyle::SP_MediaVolumeMuted));
}

void TArchiveForm::NotificationSoundChooseFile() {
    const QString file =
        FilePicker().OpenFileName(this, QString(), QString(), QStringLiteral("*.wav (*.wav)"));
    // Cancelling keeps the file chosen before.
    if (file.isEmpty()) return;
    SetStrParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                          QStringLiteral("NotificationSoundFile"), file);
}

void TArchiveForm::PatientsActionExecute() {
    TPatientsForm form(this);
    // The selected patient goes in and is stored back only when the dialog is accepted.
    form.fSelected = SelectedPatientId();
    if (ExecDialog(form) == QDialog::Accepted) SetSelectedPatientId(form.fSelected);
}

// ---------------------------------------------------------------- reload request

void TArchiveForm::StartReloadServer() {
    const QString name = ArchiveReloadServerName(fAppDataPath);
    fReloadServer = new QLocalServer(this);
    // UserAccessOption limits the socket to the current user.
    fReloadServer->setSocketOptions(QLocalServer::UserAccessOption);
    // listen fails when the name is taken. If nobody answers within 200 ms the name is a leftover,
    // so it is removed and listening is tried again. If a server answers, that window keeps the
    // name and this one takes no requests.
    if (!fReloadServer->listen(name)) {
        // A socket left by a program that ended: nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (!probe.waitForConnected(200)) {
            QLocalServer::removeServer(name);
            fReloadServer->listen(name);
        }
    }
    // Takes every waiting connection, since one signal may stand for several.
    connect(fReloadServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = fReloadServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Only the user's own programs may ask.
            ucred peer{};
            // SO_PEERCRED gives the connecting process's user id; a failed query or another user
            // closes the connection at once.
            socklen_t length = sizeof(peer);
            if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                             &length) != 0 ||
                peer.uid != ::getuid()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // The timer is owned by the socket, so it goes with it once the socket is deleted.
            QTimer::singleShot(cReloadReadLimitMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadReloadRequest(socket); });
            // Data that arrived before readyRead was connected is read now.
            if (socket->bytesAvailable() > 0) ReadReloadRequest(socket);
        }
    });
}

void TArchiveForm::ReadReloadRequest(QLocalSocket* aSocket) {
    const QByteArray request(cArchiveReloadRequest);
    // More than 64 bytes waiting aborts at once; fewer than the request's length with no full line
    // waits for more. Otherwise up to 64 bytes are read and compared whole with
    // cArchiveReloadRequest.
    if (aSocket->bytesAvailable() > cMaxReloadRequest) {
        aSocket->abort();
        return;
    }
    if (aSocket->bytesAvailable() < request.size() && !aSocket->canReadLine()) return;
    const QByteArray received = aSocket->read(cMaxReloadRequest);
    // One request per connection.
    aSocket->disconnectFromServer();
    if (received == request) {
        try {
            ReloadArchiveDefs();
        } catch (const std::exception& e) {
            DebugMsg(std::string("Archive reload: ") + e.what());
        }
    }
}

// ---------------------------------------------------------------- record view

void TArchiveForm::InitSignalEditor() {
    // The filters start from the registry, one setting per entry of cViewFilters, off when unset.
    // fNewTimer is also started here, and HNewTimer stops it without a single selected new row.
    fViewFilterTypeSet = 0;
    for (const TViewFilter& filter : cViewFilters)
        if (GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                     QString::fromLatin1(filter.Setting), false))
            fViewFilterTypeSet |= FilterBit(filter.Type);
    // Filter buttons in the editor go through HFilterChange, which applies and saves them.
    fSignalEditor->SetOnFilterChange([this](QObject*, TViewFilterTypeSet aValue) { HFilterChange(aValue); });
    fSignalEditor->OnFlipChangeRequest = [this](QObject*) { HFlipChangeRequest(); };
    fSignalEditor->SetShowIsoline(false);
    fSignalEditor->SetFilterStatus(fViewFilterTypeSet);
    fNewTimer->start();
}

void TArchiveForm::HFilterChange(TViewFilterTypeSet aValue) {
    ApplyFilters(aValue);
    // Each filter's on or off state is written back under its own setting.
    for (const TViewFilter& filter : cViewFilters)
        SetBoolParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                               QString::fromLatin1(filter.Setting), (aValue & FilterBit(filter.Type)) != 0);
    fSignalEditor->UpdateView();
}

void TArchiveForm::ApplyFilters(TViewFilterTypeSet aValue) {
    fViewFilterTypeSet = aValue;
    // All three filters are set every time, so a bit cleared in aValue removes its filter.
    for (const TViewFilter& filter : cViewFilters) {
        if ((aValue & FilterBit(filter.Type)) != 0) {
            fFilterSignal->IncludeFilter(filter.Class);
        } else {
            fFilterSignal->ExcludeFilter(filter.Class);
        }
    }
}

void TArchiveForm::HFlipChangeRequest() {
    if (!fVadAzoSignal) return;
    try {
        // Writing the flip into the recording may fail, e.g. on a read-only file; the error is
        // shown and the editor keeps its state.
        fVadAzoSignal->SetFlip(fSignalEditor->Flip());
    } catch (const std::exception& e) {
        MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
    }
}

void TArchiveForm::HNewTimer() {
    // Marks the shown recording viewed once it has stayed selected for fOptions.NewDelay. This
    // needs exactly one selected row, still new and holding fSelectedFile. The database is written
    // first, so a failed write leaves the row new.
    fNewTimer->stop();
    const QModelIndexList rows = fInvListView->selectionModel()->selectedRows();
    if (rows.size() != 1) return;
    TFileItem* item = fModel->Item(rows.first().row());
    if (!item || !item->New || item->FileName != fSelectedFile) return;
    try {
        ArchiveClientDB()->SetRecordNew(item->RecordId, false);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Viewed mark: ") + e.what());
        return;
    }
    // The fetched row is changed in place so the view shows it without a refill.
    item->New = false;
    fInvListView->viewport()->update();
    InvListViewChange();
}

QWidget* TArchiveForm::InfoField(const char* aName) const {
    return fInfoPageControl->findChild<QWidget*>(QString::fromLatin1(aName));
}

void TArchiveForm::SetInfoText(const char* aName, const QString& aText) {
    // Fields are found by object name; an unknown name changes nothing.
    QWidget* field = InfoField(aName);
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setText(aText);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(field)) {
        memo->setPlainText(aText);
    }
}

void TArchiveForm::ShowRecord(const TFileItem* aItem) {
    // The same recording again (a refill selecting it anew) changes nothing and keeps
    // its viewed mark coming.
    if (aItem && aItem->FileName == fSelectedFile) return;
    // The timer, the measures and the editor's source are cleared first so nothing of the previous
    // recording reaches the editor while the new one opens.
    fNewTimer->stop();
    fSignalEditor->DeleteMeasures();
    fSignalEditor->SetEcgProcessor(nullptr);
    // The filter, which was given the old signal, is freed before that signal.
    fFilterSignal.reset();
    fVadAzoSignal.reset();
    fShownRecordId = 0;
    fShownRecordNo = 0;
    fShownSender.clear();
    QLabel* panel = StatusPanel(0);
    if (panel) panel->setTextFormat(Qt::PlainText);
    if (aItem) {
        fSelectedFile = aItem->FileName;
        // A new recording restarts the viewed-mark delay.
        if (aItem->New) fNewTimer->start();
        if (panel) panel->setText(QString::fromStdString(aItem->FileName));
        // A file that is gone or fails to open leaves fVadAzoSignal null; the row's id and number
        // are still kept for its messages.
        if (std::filesystem::exists(aItem->FileName)) {
            try {
                fVadAzoSignal = std::make_unique<TVadAzoSignal>(aItem->FileName);
            } catch (const std::exception& e) {
                DebugMsg("Open " + aItem->FileName + ": " + e.what());
            }
        }
        fShownRecordId = aItem->RecordId;
        fShownRecordNo = aItem->RecordNo;
    } else {
        fSelectedFile.clear();
        if (panel) panel->clear();
    }
    // The sender address comes from the opened recording only, so a recording that does not open
    // cannot be answered.
    if (fVadAzoSignal) fShownSender = fVadAzoSignal->Info().SenderAddress();
    fFilterSignal = std::make_unique<TEcgSignalFilter>();
    // The editor shows the draft of the recording shown, else its stored conclusion, else
    // nothing: never the text of the recording shown before.
    {
        // The blocker keeps ConclusionMemoChange from running on this clear, which with empty text
        // would queue the deletion of the draft stored for the recording.
        const QSignalBlocker block(fConclusionMemo);
        fConclusionMemo->clear();
    }
    // The archive keeps the messages of a recording whose file no longer opens.
    ShowMessages(fShownRecordId);
    // Any raise here leaves the view partly set; only the log shows it.
    try {
        fFilterSignal->SetEcgSignal(fVadAzoSignal.get());
        if (fVadAzoSignal) {
            const TFileInfo& info = fVadAzoSignal->Info();
            fSignalEditor->SetStartTime(info.StartRecordTime());
            fSignalEditor->SetFlip(fVadAzoSignal->GetFlip());
            // Flipping is offered only for a single ECG channel.
            fSignalEditor->SetFlipEnabled(fFilterSignal->GetEcgChannelCount() == 1);
            fSignalEditor->SetShowBeatMarkers(
                CheckShowBeats(info.RecorderModel(), info.RecorderFwVersionCode()));
            ShowInfo(&info);
            // The file's conclusion is used only when the editor is still empty.
            if (fConclusionMemo->toPlainText().isEmpty())
                fConclusionMemo->setPlainText(QString::fromStdString(fVadAzoSignal->GetConclusion()));
        } else {
            // No recording to write a conclusion into: a draft of its row waits in the archive.
            const QSignalBlocker block(fConclusionMemo);
            fConclusionMemo->clear();
            fSignalEditor->SetStartTime(0);
            ShowInfo(nullptr);
        }
    } catch (const std::exception& e) {
        DebugMsg(std::string("Show record: ") + e.what());
    }
    UpdateSendButton();
    // Save is enabled when the editor differs from the conclusion stored in the file.
    fSaveConclusionButton->setEnabled(fVadAzoSignal && fConclusionMemo->toPlainText().toStdString() !=
                                                           fVadAzoSignal->GetConclusion());
    // Filters first: attaching the source draws every part of the editor once, and a long
    // recording's heart-rate strip is read only then.
    ApplyFilters(fSignalEditor->FilterStatus());
    fSignalEditor->SetEcgProcessor(fFilterSignal.get());
}

void TArchiveForm::ShowInfo(const TFileInfo* aInfo) {
    static const char* const cFields[] = {"PatientNameEdit",
                                          "BirthdateEdit",
                                          "GenderEdit",
                                          "IdEdit",
                                          "HeightEdit",
                                          "WeightEdit",
                                          "AddressMemo",
                                          "PhoneEdit",
                                          "EmailEdit",
                                          "NoteMemo",
                                          "CommentMemo",
                                          "OrganizationEdit",
                                          "DoctorEdit",
                                          "OrganizationAddressEdit",
                                          "OrganizationPhoneEdit",
                                          "OrganizationEmailEdit",
                                          "OrganizationWebEdit"};
    // A null info blanks every field.
    if (!aInfo) {
        for (const char* name : cFields)
            SetInfoText(name, QString());
        return;
    }
    const auto text = [](const std::string& aValue) { return QString::fromStdString(aValue); };
    SetInfoText("PatientNameEdit", text(aInfo->Name()));
    const QDateTime birth = DateTimeToQDateTime(aInfo->BirthDate());
    // An invalid birth date leaves the field empty.
    SetInfoText("BirthdateEdit", birth.isValid() ? UserDateText(birth) : QString());
    if (aInfo->Gender() == 0) SetInfoText("GenderEdit", Row(27));
    if (aInfo->Gender() == 1) SetInfoText("GenderEdit", Row(28));
    SetInfoText("IdEdit", text(aInfo->IdCode()));
    SetInfoText("HeightEdit", QString::number(aInfo->Height()));
    SetInfoText("WeightEdit", QString::number(aInfo->Weight()));
    SetInfoText("AddressMemo", text(aInfo->Address()));
    SetInfoText("PhoneEdit", text(aInfo->Phone()));
    SetInfoText("EmailEdit", text(aInfo->Email()));
    SetInfoText("NoteMemo", text(aInfo->Note()));
    SetInfoText("OrganizationEdit", text(aInfo->Organization()));
    SetInfoText("DoctorEdit", text(aInfo->Doctor()));
    SetInfoText("OrganizationAddressEdit", text(aInfo->OrganizationAddress()));
    SetInfoText("OrganizationPhoneEdit", text(aInfo->OrganizationPhone()));
    SetInfoText("OrganizationEmailEdit", text(aInfo->OrganizationEmail()));
    SetInfoText("CommentMemo", text(aInfo->RecordComment()));
}

// ---------------------------------------------------------------- conclusion

void TArchiveForm::UpdateSendButton() {
    const qsizetype length = fConclusionMemo->toPlainText().size();
    // left is cConclusionLimit minus the text's length and turns red below zero, e.g. 10
    // characters over shows −10.
    const qsizetype left = cConclusionLimit - length;
    fLeftLabel->setText(QString::number(left));
    QPalette palette = fLeftLabel->palette();
    palette.setColor(QPalette::WindowText, left < 0 ? Qt::red : Qt::black);
    fLeftLabel->setPalette(palette);
    const qsizetype sender = QString::fromStdString(fShownSender).size();
    // Sending needs an opened recording, a sender of 1 to 120 characters, a text of 1 to
    // cConclusionLimit characters, and no send running.
    fSendButton->setEnabled(fVadAzoSignal && sender >= 1 && sender <= 120 && length >= 1 &&
                            length <= cConclusionLimit && !fSendRunning);
}

void TArchiveForm::ConclusionMemoChange() {
    const QString text = fConclusionMemo->toPlainText();
    fSaveConclusionButton->setEnabled(fVadAzoSignal && text.toStdString() != fVadAzoSignal->GetConclusion());
    // The count follows every keystroke, also where no draft is saved (no sender, a send running).
    UpdateSendButton();
    // With no recording, no sender, or a send running, the draft is not stored.
    if (!fVadAzoSignal || fShownSender.empty() || fSendRunning) return;
    // Copies are taken now because the task runs later, when another recording may be shown.
    const std::int64_t recordId = fShownRecordId;
    const std::uint64_t recordNo = fShownRecordNo;
    const std::string sender = fShownSender;
    const std::string draft =
        text.isEmpty() ? std::string()
                       : PrepareMessage(QString::number(recordNo), QString(), text, QString(), Clock().Now())
                             .toStdString();
    // The shown recording's row was fetched when it was selected.
    const TFileItem* shown = fTableList.FetchedItem(fSelectedFile);
    const bool hadDraft = shown && shown->HasMessage && shown->Draft;
    // The table is refilled only when the row's draft appears or goes: the first character typed
    // into a row without a draft, or clearing a row that has one. Further keystrokes change only
    // the stored text.
    const bool refill = text.isEmpty() ? hadDraft : !hadDraft;
    // Counts queued draft tasks until their post back runs on the window's thread.
    ++fPendingMessageTasks;
    fMessageQueue->Post([this, recordId, recordNo, sender, draft, refill] {
        try {
            // An empty text deletes the stored draft.
            if (draft.empty()) {
                ArchiveClientDB()->DeleteMessage(recordId);
            } else {
                ArchiveClientDB()->UpdateMessage(recordId, std::string(), draft, true, sender, std::string(),
                                                 recordNo);
            }
        } catch (const std::exception& e) {
            DebugMsg(std::string("Draft: ") + e.what());
        }
        fGuard.Post([this, refill] {
            --fPendingMessageTasks;
            if (refill) FillTable();
            UpdateSendButton();
        });
    });
}

bool TArchiveForm::SaveConclusion() {
    // Without an opened recording there is no file to write into.
    if (!fVadAzoSignal) return false;
    try {
        fVadAzoSignal->SetConclusion(fConclusionMemo->toPlainText().toStdString());
        return true;
    } catch (const std::exception& e) {
        // A read-only file or folder: say so instead of dropping the text silently.
        MessageDlgTitle(Row(20), QString::fromUtf8(e.what()), mtWarning, {Row(35)}, MsgButtons({mbOK}));
        return false;
    }
}

void TArchiveForm::SaveConclusionButtonClick() {
    SaveConclusion();
    // Run again so the Save button sees the stored text and the draft follows it.
    ConclusionMemoChange();
}

void TArchiveForm::ConslusionsMemoKeyPress(const QString& aText) {
    // The typed text is appended at the end of the editor, which takes the focus for the following
    // keys.
    fConclusionMemo->setFocus();
    fConclusionMemo->moveCursor(QTextCursor::End);
    fConclusionMemo->insertPlainText(aText);
    fConclusionMemo->moveCursor(QTextCursor::End);
}

void TArchiveForm::ShowSendError(const QString& aErrorText) {
    QString text = Row(34);
    // The cause, when known, follows the message in parentheses.
    if (!aErrorText.isEmpty()) text += QStringLiteral(" (") + aErrorText + ')';
    MessageDlgTitle(Row(20), text, mtWarning, {Row(35)}, MsgButtons({mbOK}));
}

void TArchiveForm::SendButtonClick() {
    const QString text = fConclusionMemo->toPlainText();
    // A send already running or an empty text does nothing.
    if (!fVadAzoSignal || text.isEmpty() || fSendRunning) return;
    // A conclusion that could not be stored is not sent either; the draft stays.
    if (!SaveConclusion()) return;
    const QString address = QString::fromStdString(fShownSender);
    if (address.isEmpty()) return;
    // A sender over cMaxSenderAddress characters stops the send with a message.
    if (address.size() > cMaxSenderAddress) {
        ShowSendError(
            QStringLiteral("the sender address is longer than %1 characters").arg(cMaxSenderAddress));
        return;
    }
    const std::int64_t recordId = fShownRecordId;
    const std::uint64_t recordNo = fShownRecordNo;
    const std::string sender = fShownSender;
    const std::string recording = fSelectedFile;
    // The editor is locked during the send so the text being sent cannot change; HSendEnd unlocks
    // it.
    fSendRunning = true;
    fConclusionMemo->setEnabled(false);
    UpdateSendButton();
    const QString conclusion = text;
    const QDateTime prepared = Clock().Now();
    fMessageQueue->Post([this, recordId, recordNo, sender, recording, conclusion, prepared] {
        // Numbered here, after the saves queued before, so two sends never share a number.
        const int msgNo = FindLastMsgFile(recording, QStringLiteral(".msg")) + 1;
        // Numbered after the last ".msg" file of the recording, e.g. after message 3 this is 4.
        const std::string fileName = GetMessageFileName(recording, msgNo);
        const QByteArray json =
            PrepareMessage(QString::number(recordNo), QString::number(msgNo), conclusion,
                           QFileInfo(QString::fromStdString(fileName)).fileName(), prepared);
        bool sent = false;
        QString error;
        try {
            // Stored first with the flag true, as drafts are, and marked false only once NotifyMsg
            // accepted it.
            ArchiveClientDB()->UpdateMessage(recordId, std::to_string(msgNo), json.toStdString(), true,
                                             sender, std::string(), recordNo);
            sent = NotifyMsg(QString::fromStdString(sender), QJsonDocument::fromJson(json).object(), error);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Send: ") + e.what());
            sent = false;
            // A raise makes the send fail with no cause, so the message shows only the general
            // text.
            error.clear();
        }
        if (sent) {
            // Accepted: the message is sent whatever happens to its file.
            try {
                ArchiveClientDB()->UpdateMessage(recordId, std::to_string(msgNo), json.toStdString(), false,
                                                 sender, std::string(), recordNo);
            } catch (const std::exception& e) {
                DebugMsg(std::string("Sent mark: ") + e.what());
            }
            try {
                SaveMessage(fileName, json);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // The results return to the window's thread through fGuard and are dropped if the window
        // is closing.
        fGuard.Post([this, recordId, sent, error] { HSendEnd(recordId, sent, error); });
    });
}

void TArchiveForm::HSendEnd(std::int64_t aRecordId, bool aSent, const QString& aErrorText) {
    fSendRunning = false;
    fConclusionMemo->setEnabled(true);
    UpdateSendButton();
    if (aSent) {
        // The history is redrawn only when the same recording is still shown, and without touching
        // the editor.
        if (aRecordId == fShownRecordId) ShowMessages(aRecordId, false);
        FillTable();
    }
    // The error shows when the send failed or when the file could not be saved after it.
    if (!aSent || !aErrorText.isEmpty()) ShowSendError(aErrorText);
}

void TArchiveForm::ShowMessages(std::int64_t aRecordId, bool aFillEditor) {
    // The blocker keeps the editor changes below from being stored again as a draft.
    fConslusionsMemo->clear();
    const QSignalBlocker block(fConclusionMemo);
    if (aRecordId == 0) {
        if (aFillEditor) fConclusionMemo->clear();
        return;
    }
    std::vector<TMessageRec> messages;
    try {
        messages = ArchiveClientDB()->GetMessages(aRecordId);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Messages: ") + e.what());
    }
    QStringList lines;
    for (const TMessageRec& message : messages) {
        const QString conclusion = ParseMessage(QString::fromStdString(message.Text));
        // A draft goes into the editor, when asked, and never into the history.
        if (message.Draft) {
            if (aFillEditor) fConclusionMemo->setPlainText(conclusion);
            continue;
        }
        // Each sent message gives its sent time, its received time if any, a line of 42 dashes,
        // its text, and a line of 31 equals signs.
        lines << FormatRow(29, StartTimeText(message.Time));
        if (message.Received) lines << FormatRow(36, StartTimeText(message.ReceivedTime));
        lines << QString(42, '-') << conclusion << QString(31, '=');
    }
    fConslusionsMemo->setPlainText(lines.join('\n'));
}

// ---------------------------------------------------------------- new-record notice

void TArchiveForm::NotifyNewRec() {
    // A round during a scan would see only part of what the scan brings in, and one asked
    // for while a round runs goes after it: no new recording waits for the next refill.
    if (ScanRunning() || fNewRecNotifyRunning) {
        fNewRecNotifyWanted = true;
        return;
    }
    fNewRecNotifyWanted = false;
    fNewRecNotifyRunning = true;
    fNotifyQueue->Post([this] {
        try {
            // Records are grouped by sender, and std::map goes through the senders in order of
            // address.
            std::map<std::string, std::vector<std::uint64_t>> recs;
            for (const TNotNotifiedRecordNo& record : ArchiveClientDB()->GetNotNotifiedRecordNos())
                recs[record.SenderAddress].push_back(record.RecN);
            // Marked together at the end: one transaction, one sync of the file per round.
            std::vector<std::uint64_t> notified;
            for (const auto& [address, numbers] : recs) {
                // Records with no sender are marked notified without a message.
                bool sent = address.empty();
                if (!sent) {
                    QString error;
                    try {
                        sent = NotifyMsg(QString::fromStdString(address),
                                         QJsonDocument::fromJson(NewRecordNotice(numbers)).object(), error);
                    } catch (const std::exception& e) {
                        DebugMsg(std::string("Error NotifyReceivedNewFile ") + e.what());
                    }
                }
                // The rest wait for the next refill.
                if (!sent) break;
                // With senders "a", "b" and "c" where "b" fails, only "a"'s records are marked;
                // "b" and "c" wait for the next round.
                notified.insert(notified.end(), numbers.begin(), numbers.end());
            }
            // One call marks all records of the round.
            ArchiveClientDB()->SetRecordsNotified(notified);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Error Recs.Free ") + e.what());
        }
        // A round asked for while this one ran starts as soon as this one ends.
        fGuard.Post([this] {
            fNewRecNotifyRunning = false;
            if (fNewRecNotifyWanted) NotifyNewRec();
        });
    });
}

// ---------------------------------------------------------------- service commands

QString TArchiveForm::ProgramFile() const {
    // Options override the program's own path and folder.
    return fOptions.ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : fOptions.ProgramFile;
}

QString TArchiveForm::ProgramFolder() const {
    QString folder =
        fOptions.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : fOptions.ProgramFolder;
    // The folder always ends with '/'.
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

TFileItem* TArchiveForm::SelectedItem() const {
    QItemSelectionModel* selection = fInvListView->selectionModel();
    // The current row when it is selected, else the first row the selection model lists.
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), {})) return fModel->Item(current.row());
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? nullptr : fModel->Item(rows.first().row());
}

void TArchiveForm::OpenActionExecute() {
    const TFileItem* item = SelectedItem();
    if (!item) return;
    // Outside vmKV the window closes with result 1. In vmKV a loaded recording closes with its
    // record's result, and one not loaded yet is imported first and opened afterwards by
    // OpenLoadedSelection.
    if (fViewMode != vmKV) {
        fSelectedFileName = QString::fromStdString(item->FileName);
        done(1);
    } else if (item->Loaded) {
        fSelectedFileName = QString::fromStdString(item->FileName);
        done(RecordModalResult(item->RecordNo));
    } else {
        fOpenAfterLoad = true;
        ImportActionExecute();
    }
}

void TArchiveForm::ImportActionExecute() {
    if (fViewMode != vmKV) return;
    // From the last selected row to the first.
    std::vector<int> rows = SelectedRows();
    // Each item keeps only its row, file name and record number; rows that no longer exist are
    // skipped.
    std::reverse(rows.begin(), rows.end());
    std::vector<TFileItem> items;
    for (const int rowIndex : rows) {
        const TFileItem* row = fModel->Item(rowIndex);
        if (!row) continue;
        TFileItem item;
        item.ItemIdex = rowIndex;
        item.FileName = row->FileName;
        item.RecordNo = row->RecordNo;
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        fOpenAfterLoad = false;
        return;
    }
    auto converter = std::make_unique<TkvZarConverter>();
    // Configured names replace the recording's doctor and organization.
    converter->SetStrParamReader(std::make_shared<TSettingsStrParamReader>());
    // The converter gets the same filters that are on in the view.
    for (const TViewFilter& filter : cViewFilters)
        if ((fViewFilterTypeSet & FilterBit(filter.Type)) != 0) converter->IncludeFilter(filter.Class);
    const std::string dataPath = fKvProgramDataPath.toStdString();
    std::error_code folderError;
    // A folder that cannot be made is not reported here; the import itself meets the failure.
    std::filesystem::create_directories(dataPath, folderError);
    // The callback hands each item's file and the data folder to ProcHeaderFile.
    const bool finished = RunImport(this, fDispatcher, std::move(converter), dataPath, std::move(items),
                                    [&dataPath](const TFileItem& aItem) {
                                        TUpdateInvListThread::ProcHeaderFile(aItem.FileName, dataPath);
                                    });
    FillTable();
    // Only a finished import may open the selection; otherwise a waiting Open is dropped.
    if (finished) {
        OpenLoadedSelection();
    } else {
        fOpenAfterLoad = false;
    }
}

void TArchiveForm::OpenLoadedSelection() {
    // The pending flag is cleared once a selected row exists, so a later load does not open it
    // again.
    if (!fOpenAfterLoad) return;
    const TFileItem* item = SelectedItem();
    if (!item) return;
    fOpenAfterLoad = false;
    // A recording whose conversion failed has nothing to open.
    if (!item->Loaded) return;
    fSelectedFileName = QString::fromStdString(item->FileName);
    done(RecordModalResult(item->RecordNo));
}

void TArchiveForm::FetcherActionExecute() {
    if (!StartFetcher(fFetcherPath))
        DebugMsg("The fetcher could not be started: " + fFetcherPath.toStdString());
}

void TArchiveForm::CheckLanguage(int aLangCode) {
    // The action of the language actually in use is checked; the group is exclusive, so a code
    // with no action leaves none checked.
    const int inUse = LanguageInUse(aLangCode);
    for (const auto& [name, code] : cLanguageActions)
        Action(QString::fromLatin1(name))->setChecked(code == inUse);
}

void TArchiveForm::SetLangCode(int aLangCode, bool aAskRestart) {
    // The language is installed and the window retranslated before the table, box, mode title and
    // prompt are redrawn in it.
    CheckLanguage(aLangCode);
    InstallLanguage(aLangCode, cProductRegistryPath, LanguageFolder());
    LocalizeForm(this);
    FitColumnsToCaptions(fInvListView);
    fFormCaption = windowTitle();
    FillTable();
    UpdateComvoBox();
    SetViewMode(fViewMode);
    if (fFilterPrompt) SetFilterPrompt();
    if (!aAskRestart) return;
    if (MessageDlgTitle(Row(20), Row(50), mtConfirmation, {Row(21), Row(22)}, MsgButtons({mbYes, mbNo})) !=
        mrYes)
        return;
    // The window closes first, saving its state, and a new process of the program starts with no
    // arguments; a failed start is only logged.
    close();
    if (!Shell().StartDetached(ProgramFile(), {}))
        DebugMsg("The program could not be started again: " + ProgramFile().toStdString());
}

void TArchiveForm::AboutActionExecute() {
    ShowArchiveAbout(this);
}

void TArchiveForm::SendEmailActionExecute() {
    SendSupportEmail();
}

void TArchiveForm::WebSiteActionExecute() {
    OpenServiceWebSite();
}

void TArchiveForm::OpenPrivacyActionExecute() {
    PrivacyPolicyCommand(LanguageFolder(), ProgramFolder());
}

void TArchiveForm::ShowHrvActionExecute() {
    if (!fVadAzoSignal) return;
    const TFileInfo& info = fVadAzoSignal->Info();
    THrvPatient patient;
    patient.Name = info.Name();
    patient.Gender = info.Gender() != 0 ? 1 : 0;
    patient.Birthdate = info.BirthDate();
    patient.Note = info.Note();
    ShowRecordingHrv(this, *fVadAzoSignal, patient, info.StartRecordTime(), fSignalEditor->MarkerTimeCount());
}

void TArchiveForm::CheckForUpdatesActionExecute(bool aSilent) {
    // The update check uses the "setup/" folder under the data folder.
    fUpdateDialogs->Start(ProgramVersion(), cProductRegistryPath, fAppDataPath + QStringLiteral("setup/"),
                          aSilent);
}

} // namespace kestrova
