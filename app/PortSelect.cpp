/*
 * Builds the port dialog, runs its own search for ports, lists each port found and hands the
 * chosen address back through fPortAddress. Search reports arrive on another thread; the
 * constructor's handler posts them through fGuard to the main thread, where HDiscoveryComplete
 * merges them into the tree and into fPorts, which owns the port objects. Connect, or a
 * double-click, accepts the dialog only when a row is selected. Ending the dialog through done, or
 * destroying it, runs FormClose once. That call cancels pending posts before the processor, list,
 * discovery and ports are freed. Every button action runs inside Guarded, so an exception is
 * logged and the dialog stays as it was.
 */
#include "app/PortSelect.h"

#include "app/DiscoveryServices.h"
#include "base/Debug.h"
#include "link/BufEcgDataProcessor.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace kestrova {

namespace {

// Each row keeps its port's address under this role, apart from its caption, so a report finds its
// row by address even when the name changes.
constexpr int cAddressRole = Qt::UserRole;

QString FromStd(const std::string& aText) {
    return QString::fromStdString(aText);
}

} // namespace

void CreateQebFolder() {
    const QString roaming = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty location creates nothing; mkpath also succeeds when the folder already exists.
    if (!roaming.isEmpty()) QDir().mkpath(QDir(roaming).filePath(QStringLiteral("QEB-12")));
}

TPortSelectForm::TPortSelectForm(IMainThreadDispatcher& aDispatcher, QWidget* aParent)
    : QDialog(aParent), fDispatcher(aDispatcher), fGuard(aDispatcher) {
    BuildControls();
    // FormCreate
    CreateQebFolder();
    fInterfaceComboBox->setCurrentIndex(0);
    // The completion handler is set before Discovery starts, so the first report cannot arrive
    // with no handler in place.
    fDiscovery = PortDiscoveries().Create(TDiscoveryUse::duDialog, fDispatcher);
    fDiscovery->SetOnComplete([this](TBasePortDicovery&, TPortList aPorts) {
        // Raised on a search thread: the list is filled on the main thread, unless the
        // dialog has closed meanwhile.
        auto ports = std::make_shared<TPortList>(std::move(aPorts));
        fGuard.Post([this, ports] { Guarded([this, ports] { HDiscoveryComplete(std::move(*ports)); }); });
    });
    fDiscovery->Discovery(true);
    fEcgProcessor = std::make_unique<TBufEcgDataProcessor>(fDispatcher);
    // The test processor always runs at 500, whatever the rate combo shows.
    fEcgProcessor->SetMeasFreq(500);
    fPortShape->hide();
    fSearchButton->hide();
    fOpenPortButton->hide();
    fClosePortButton->hide();
    fConfigureButton->hide();
}

TPortSelectForm::~TPortSelectForm() {
    // A dialog destroyed without being ended still cancels its pending posts; if done already ran,
    // fClosed turns this call into a no-op.
    FormClose();
}

void TPortSelectForm::BuildControls() {
    setObjectName(QStringLiteral("PortSelectForm"));
    setWindowTitle(QStringLiteral("PortSelect"));
    auto* layout = new QVBoxLayout(this);

    auto* rateRow = new QHBoxLayout;
    fMeasFreqLabel = new QLabel(QStringLiteral("ЧД"), this);
    fMeasFreqLabel->setObjectName(QStringLiteral("MeasFreqLabel"));
    fMeasFreqComboBox = new QComboBox(this);
    fMeasFreqComboBox->setObjectName(QStringLiteral("MeasFreqComboBox"));
    // The rows follow cPortSelectRates, and SetMeasFreq and GetMeasFreq translate between them.
    fMeasFreqComboBox->addItems(
        {QStringLiteral("250 Гц"), QStringLiteral("500 Гц"), QStringLiteral("1000 Гц")});
    fMeasFreqComboBox->setCurrentIndex(0);
    rateRow->addWidget(fMeasFreqLabel);
    rateRow->addWidget(fMeasFreqComboBox, 1);
    layout->addLayout(rateRow);

    // The cable row and the port-test controls are kept hidden in this layout.
    auto* cableRow = new QHBoxLayout;
    fCableLabel = new QLabel(QStringLiteral("Кабель"), this);
    fCableLabel->setObjectName(QStringLiteral("CableLabel"));
    fCableComboBox = new QComboBox(this);
    fCableComboBox->setObjectName(QStringLiteral("CableComboBox"));
    // The rows line up by index with cPortSelectCables: row 1 stands for code 8.
    fCableComboBox->addItems({QStringLiteral("2 (1B)"), QStringLiteral("3A (1S)"), QStringLiteral("4A (6S)"),
                              QStringLiteral("5A (7S)"), QStringLiteral("7A (9S)"),
                              QStringLiteral("10A (12S)")});
    fCableComboBox->setCurrentIndex(0);
    fInterfaceComboBox = new QComboBox(this);
    fInterfaceComboBox->setObjectName(QStringLiteral("InterfaceComboBox"));
    fInterfaceComboBox->addItems({QStringLiteral("BlueTooth"), QStringLiteral("BLE"),
                                  QStringLiteral("Serial"), QStringLiteral("LibUsb"), QStringLiteral("Tcp")});
    // fInterface follows the row index; ConfigureButtonClick tests for 4, the "Tcp" row.
    connect(fInterfaceComboBox, &QComboBox::currentIndexChanged, this,
            [this](int aIndex) { fInterface = aIndex; });
    fRemoteCheckBox = new QCheckBox(QStringLiteral("Remote"), this);
    fRemoteCheckBox->setObjectName(QStringLiteral("RemoteCheckBox"));
    fAutoConnectCheckBox = new QCheckBox(QStringLiteral("Автоподключение"), this);
    fAutoConnectCheckBox->setObjectName(QStringLiteral("AutoConnectCheckBox"));
    connect(fAutoConnectCheckBox, &QCheckBox::clicked, this, [this] { AutoConnectCheckBoxClick(); });
    // These controls are built even though they stay hidden, so the getters and SetCableCode and
    // GetCableCode still have widgets to work on.
    for (QWidget* w : std::initializer_list<QWidget*>{fCableLabel, fCableComboBox, fInterfaceComboBox,
                                                      fRemoteCheckBox, fAutoConnectCheckBox}) {
        cableRow->addWidget(w);
        w->hide();
    }
    layout->addLayout(cableRow);

    fDevicesGroupBox = new QGroupBox(QStringLiteral("СОМ порт"), this);
    fDevicesGroupBox->setObjectName(QStringLiteral("DevicesGroupBox"));
    auto* devices = new QVBoxLayout(fDevicesGroupBox);
    fPortListView = new QTreeWidget(fDevicesGroupBox);
    fPortListView->setObjectName(QStringLiteral("PortListView"));
    fPortListView->setColumnCount(1);
    fPortListView->setHeaderLabels({QStringLiteral("Имя")});
    fPortListView->setRootIsDecorated(false);
    fPortListView->setSelectionMode(QAbstractItemView::SingleSelection);
    devices->addWidget(fPortListView);
    layout->addWidget(fDevicesGroupBox, 1);

    auto* tests = new QHBoxLayout;
    const auto testButton = [&](QPushButton*& aButton, const char* aName, const QString& aText,
                                void (TPortSelectForm::*aClick)()) {
        aButton = new QPushButton(aText, this);
        aButton->setObjectName(QLatin1String(aName));
        // Test buttons are never default, so Enter always reaches the Connect button.
        aButton->setAutoDefault(false);
        connect(aButton, &QPushButton::clicked, this,
                [this, aClick] { Guarded([this, aClick] { (this->*aClick)(); }); });
        tests->addWidget(aButton);
        aButton->hide();
    };
    testButton(fOpenFileButton, "OpenFileButton", QStringLiteral("Open file"),
               &TPortSelectForm::OpenFileButtonClick);
    testButton(fOpenPortButton, "OpenPortButton", QStringLiteral("Open"),
               &TPortSelectForm::OpenPortButtonClick);
    testButton(fSearchButton, "SearchButton", QStringLiteral("Search"), &TPortSelectForm::SearchButtonClick);
    testButton(fClosePortButton, "ClosePortButton", QStringLiteral("Close port"),
               &TPortSelectForm::ClosePortButtonClick);
    testButton(fConfigureButton, "ConfigureButton", QStringLiteral("Configure"),
               &TPortSelectForm::ConfigureButtonClick);
    fPortShape = new QFrame(this);
    fPortShape->setObjectName(QStringLiteral("PortShape"));
    fPortShape->setFixedSize(16, 16);
    fPortShape->setAutoFillBackground(true);
    tests->addWidget(fPortShape);
    // Starts red; fPortShape has to exist before this call.
    SetLamp(false);
    layout->addLayout(tests);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    fConnectButton = new QPushButton(QStringLiteral("Connect"), this);
    fConnectButton->setObjectName(QStringLiteral("ConnectButton"));
    fConnectButton->setDefault(true);
    fCloseButton = new QPushButton(QStringLiteral("Close"), this);
    fCloseButton->setObjectName(QStringLiteral("CloseButton"));
    fCloseButton->setAutoDefault(false);
    connect(fConnectButton, &QPushButton::clicked, this, [this] { Guarded([this] { StartButtonClick(); }); });
    connect(fCloseButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExitButtonClick(); }); });
    connect(fPortListView, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded([this] { StartButtonClick(); }); });
    buttons->addWidget(fConnectButton);
    buttons->addWidget(fCloseButton);
    layout->addLayout(buttons);
    resize(320, 360);
}

void TPortSelectForm::Guarded(const std::function<void()>& aWork) {
    // A failing command leaves the dialog as it was.
    try {
        aWork();
    } catch (const std::exception& e) {
        DebugMsg(std::string("Port dialog: ") + e.what());
    } catch (...) {
        DebugMsg("Port dialog: a command failed");
    }
}

void TPortSelectForm::SetMeasFreq(int aRate) {
    // Any rate other than 500 or 1000 selects row 0: 2000 shows as 250 Hz.
    fMeasFreqComboBox->setCurrentIndex(aRate == 500 ? 1 : aRate == 1000 ? 2 : 0);
}

int TPortSelectForm::GetMeasFreq() const {
    const int row = fMeasFreqComboBox->currentIndex();
    // An empty combo (row -1) reads as 250.
    return row == 1 ? 500 : row == 2 ? 1000 : 250;
}

void TPortSelectForm::SetCableCode(int aCode) {
    fGivenCableCode = aCode;
    // Only the low 7 bits select a row: code 136 gives 136 & 127 = 8, which is row 1. A code with
    // no matching row changes nothing.
    const int wanted = aCode & 127;
    for (int row = 0; row < static_cast<int>(std::size(cPortSelectCables)); ++row)
        if (cPortSelectCables[row] == wanted) fCableComboBox->setCurrentIndex(row);
}

int TPortSelectForm::GetCableCode() const {
    // While the combo is hidden, the code given is returned unmasked, so 136 comes back as 136 and
    // not as 8.
    if (fCableComboBox->isHidden() && fGivenCableCode >= 0) return fGivenCableCode;
    const int row = fCableComboBox->currentIndex();
    // An empty combo gives 0.
    if (row < 0 || row >= static_cast<int>(std::size(cPortSelectCables))) return 0;
    return cPortSelectCables[row];
}

QString TPortSelectForm::RowAddress(const QTreeWidgetItem* aItem) {
    return aItem ? aItem->data(0, cAddressRole).toString() : QString();
}

void TPortSelectForm::HDiscoveryComplete(TPortList aPorts) {
    // Once the dialog has closed, a report that still reaches here is dropped.
    if (fClosed) return;
    for (auto& port : aPorts) {
        // Null and unnamed ports are skipped; they get no row and are not kept in fPorts.
        if (!port) continue;
        const std::string name = port->GetName();
        if (name.empty()) continue;
        const std::string address = port->GetAddress();
        const QString key = FromStd(address);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < fPortListView->topLevelItemCount() && !row; ++i)
            if (RowAddress(fPortListView->topLevelItem(i)) == key) row = fPortListView->topLevelItem(i);
        if (!row) {
            row = new QTreeWidgetItem(fPortListView);
            row->setData(0, cAddressRole, key);
        }
        row->setText(0, FromStd(name));
        // A newer report for the same address replaces, and so destroys, the earlier port object.
        // Addresses missing from this report keep their rows and their ports.
        fPorts[address] = std::move(port);
    }
}

TBasePort* TPortSelectForm::SelectedPort() const {
    const QTreeWidgetItem* row = fPortListView->currentItem();
    // A current item that is not selected counts as no choice.
    if (!row || !row->isSelected()) return nullptr;
    const auto found = fPorts.find(RowAddress(row).toStdString());
    // A row whose address has no port in fPorts gives null.
    return found == fPorts.end() ? nullptr : found->second.get();
}

void TPortSelectForm::StartButtonClick() {
    const QTreeWidgetItem* row = fPortListView->currentItem();
    // With nothing selected, the dialog stays open.
    if (!row || !row->isSelected()) return;
    fPortAddress = RowAddress(row);
    accept();
}

void TPortSelectForm::ExitButtonClick() {
    reject();
}

void TPortSelectForm::FormActivate() {
    if (fMrxMode) {
        for (QWidget* w : std::initializer_list<QWidget*>{fMeasFreqLabel, fMeasFreqComboBox, fCableLabel,
                                                          fCableComboBox, fRemoteCheckBox, fOpenFileButton})
            w->hide();
    }
    // Runs on every show, so the checkbox matches an fAutoConnect the caller set before showing
    // the dialog.
    fAutoConnectCheckBox->setChecked(fAutoConnect);
}

void TPortSelectForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    FormActivate();
}

void TPortSelectForm::done(int aResult) {
    // Runs before QDialog::done, so the search and pending posts end before exec returns to the
    // caller.
    FormClose();
    QDialog::done(aResult);
}

void TPortSelectForm::FormClose() {
    if (fClosed) return;
    fClosed = true;
    // Reports already on their way are dropped before anything they touch goes.
    fGuard.Cancel();
    // The processor was given a raw pointer to a port that fPorts owns, so it is freed before the
    // ports are. The list and the discovery also go before fPorts.
    fEcgProcessor.reset();
    fPortListView->clear();
    fDiscovery.reset();
    fPorts.clear();
}

void TPortSelectForm::SetLamp(bool aOpen) {
    QPalette palette = fPortShape->palette();
    palette.setColor(QPalette::Window, aOpen ? QColor(0, 128, 0) : QColor(255, 0, 0));
    fPortShape->setPalette(palette);
}

void TPortSelectForm::OpenPortButtonClick() {
    TBasePort* port = SelectedPort();
    // fOpening blocks a second open from starting while one is still under way.
    if (fOpening || !port || !fEcgProcessor) return;
    fOpening = true;
    try {
        fEcgProcessor->SetPort(port);
        if (TBasePort* adopted = fEcgProcessor->Port())
            adopted->SetOnDisconnect([this](TBasePort& aSender) {
                // The lamp is updated on the main thread with the state read when the callback
                // fired, and the update is dropped once the dialog has closed.
                fGuard.Post([this, active = aSender.GetActive()] { SetLamp(active); });
            });
        fEcgProcessor->OpenPort();
    } catch (const std::exception&) {
        MessageDEx(QStringLiteral("Error opening port"), mtWarning, MsgButtons({mbOK}));
    }
    // Checked even after a caught error, so a port that did come up still sets the lamp and the
    // address.
    if (fEcgProcessor->PortActive()) {
        fPortAddress = FromStd(fEcgProcessor->PortAddress());
        SetLamp(true);
    }
    fOpening = false;
}

void TPortSelectForm::ClosePortButtonClick() {
    if (fEcgProcessor && fEcgProcessor->PortActive()) fEcgProcessor->ClosePort();
}

void TPortSelectForm::SearchButtonClick() {
    if (fDiscovery) fDiscovery->Discovery(false);
}

void TPortSelectForm::ConfigureButtonClick() {
    TBasePort* port = SelectedPort();
    if (!port) return;
    port->Configure();
    // Configure may rename the port, so the row's caption is read again.
    if (QTreeWidgetItem* row = fPortListView->currentItem()) row->setText(0, FromStd(port->GetName()));
    // Row 4 is "Tcp"; only then does the port's address become fTcpAddress.
    if (fInterface == 4) fTcpAddress = FromStd(port->GetAddress());
}

void TPortSelectForm::OpenFileButtonClick() {
    if (fOnOpenFile) fOnOpenFile();
}

void TPortSelectForm::AutoConnectCheckBoxClick() {
    fAutoConnect = fAutoConnectCheckBox->isChecked();
}

} // namespace kestrova
