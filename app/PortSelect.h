#pragma once
// The port dialog: runs its own search for recorders, lists each one found by name and
// hands the chosen recorder's address, the sampling rate and the cable code back to the
// recorder window, which connects. The dialog opens no connection itself, except through
// its port-test controls, which this layout keeps hidden.

#include "base/MainThread.h"
#include "link/BasePortDiscovery.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrova {

class TBufEcgDataProcessor;

// Rates of the rate combo's rows, and cable codes of the cable combo's rows.
inline constexpr int cPortSelectRates[] = {250, 500, 1000};
inline constexpr int cPortSelectCables[] = {1, 8, 18, 20, 22, 24};

// Creates the folder "QEB-12" under the user's application-data folder when missing.
void CreateQebFolder();

class TPortSelectForm : public QDialog {
    Q_OBJECT
public:
    // Creation starts the dialog's discovery at once (FormCreate).
    explicit TPortSelectForm(IMainThreadDispatcher& aDispatcher, QWidget* aParent = nullptr);
    ~TPortSelectForm() override;

    bool fMrxMode = false;
    // In: the address of the window's current port; out: the chosen recorder's address.
    QString fPortAddress;
    bool fAutoConnect = false;

    void SetMeasFreq(int aRate);
    int GetMeasFreq() const;
    // Selects the row of code & 127; a code no row has leaves the selection. While the
    // cable combo is hidden, GetCableCode hands back the code given here, so confirming
    // the dialog never changes a cable it does not show.
    void SetCableCode(int aCode);
    int GetCableCode() const;

    // A report of the dialog's discovery, on the main thread: a row per named port, keyed
    // by address; a known address gets its row's caption updated, a new one a new row.
    void HDiscoveryComplete(TPortList aPorts);
    void StartButtonClick();
    void ExitButtonClick();
    void FormActivate();
    // Frees the port-test processor, empties the list and ends the discovery; no report
    // reaches the dialog afterwards. Run by the dialog's end and by its destructor.
    void FormClose();

    // Port-test controls (hidden).
    void OpenPortButtonClick();
    void ClosePortButtonClick();
    void SearchButtonClick();
    void ConfigureButtonClick();
    void AutoConnectCheckBoxClick();
    void OpenFileButtonClick();
    // The open-file button's action, given by the window.
    std::function<void()> fOnOpenFile;

    QTreeWidget* PortListView() const { return fPortListView; }
    QComboBox* MeasFreqComboBox() const { return fMeasFreqComboBox; }
    QLabel* MeasFreqLabel() const { return fMeasFreqLabel; }
    QComboBox* CableComboBox() const { return fCableComboBox; }
    QLabel* CableLabel() const { return fCableLabel; }
    QComboBox* InterfaceComboBox() const { return fInterfaceComboBox; }
    QPushButton* ConnectButton() const { return fConnectButton; }
    QPushButton* CloseButton() const { return fCloseButton; }
    QPushButton* OpenFileButton() const { return fOpenFileButton; }
    QCheckBox* RemoteCheckBox() const { return fRemoteCheckBox; }
    QCheckBox* AutoConnectCheckBox() const { return fAutoConnectCheckBox; }
    QFrame* PortShape() const { return fPortShape; }
    TMultiPortDiscovery* Discovery() const { return fDiscovery.get(); }
    TBufEcgDataProcessor* EcgProcessor() const { return fEcgProcessor.get(); }
    // The address a row stands for.
    static QString RowAddress(const QTreeWidgetItem* aItem);
    QString fTcpAddress;

    void done(int aResult) override;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void BuildControls();
    void Guarded(const std::function<void()>& aWork);
    void SetLamp(bool aOpen);
    TBasePort* SelectedPort() const;

    IMainThreadDispatcher& fDispatcher;
    TCallGuard fGuard; // reports on their way to the main thread die with the dialog
    std::unique_ptr<TMultiPortDiscovery> fDiscovery;
    std::unique_ptr<TBufEcgDataProcessor> fEcgProcessor;
    std::map<std::string, std::unique_ptr<TBasePort>> fPorts; // by address, from the latest reports
    int fGivenCableCode = -1;
    bool fOpening = false;
    int fInterface = 0;
    bool fClosed = false;

    QLabel* fMeasFreqLabel = nullptr;
    QComboBox* fMeasFreqComboBox = nullptr;
    QLabel* fCableLabel = nullptr;
    QComboBox* fCableComboBox = nullptr;
    QComboBox* fInterfaceComboBox = nullptr;
    QGroupBox* fDevicesGroupBox = nullptr;
    QTreeWidget* fPortListView = nullptr;
    QPushButton* fConnectButton = nullptr;
    QPushButton* fCloseButton = nullptr;
    QCheckBox* fRemoteCheckBox = nullptr;
    QCheckBox* fAutoConnectCheckBox = nullptr;
    QPushButton* fOpenFileButton = nullptr;
    QPushButton* fOpenPortButton = nullptr;
    QPushButton* fSearchButton = nullptr;
    QPushButton* fClosePortButton = nullptr;
    QPushButton* fConfigureButton = nullptr;
    QFrame* fPortShape = nullptr;
};

} // namespace kestrova
