#pragma once
// Firmware updates from the debug panel. The images lie in "fw" beside the program. A
// model 4100 takes its image at once; any other model needs to be switched on with the
// port closed: the user is asked, and after a pause of 3,010 ms (on a timer, the window
// stays responsive) the port is opened again and the image sent.

#include "base/ByteOrder.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace kestrova {

class TBufEcgDataProcessor;

// What the updater needs of its window.
struct TFirmwareHost {
    std::function<TBufEcgDataProcessor*()> Processor; // the current one, or none
    std::function<void()> OpenPort;                   // the window's own open
    std::function<void(const QString&)> ShowError;
};

class TFirmwareUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr int cFirmwareModel = 4100;
    static constexpr int cReopenDelayMs = 3010;

    TFirmwareUpdater(TFirmwareHost aHost, QString aProgramFolder, QObject* aParent = nullptr);

    // "Flash0": the first image, at once.
    void Flash0();
    // "Flash1": the second image, once the recorder reports its bootloader.
    void Flash1();
    // "FlashEcg": the ECG module's image.
    void FlashEcg();
    // The recorder runs its bootloader: the image chosen last goes to it.
    void HStartBootloader();

    QString FwName() const { return fFwName; }
    QString ImagePath(const QString& aName) const;
    QTimer* ReopenTimer() const { return fReopenTimer; }
    bool Waiting() const { return fPending.has_value(); }

private:
    void ReopenTimerTimer();
    // Reads an image whole; raises the file's error when it cannot be read.
    static Bytes ReadImage(const QString& aPath);

    TFirmwareHost fHost;
    QString fProgramFolder;
    QString fFwName;
    QTimer* fReopenTimer = nullptr;
    std::optional<Bytes> fPending; // the image to send once the port is open again
};

} // namespace kestrova
