/*
 * Sends firmware images from the program's "fw" folder to the recorder through the window's
 * current processor, which is reached only through the host callbacks. Flash0 and Flash1 record
 * which image to use. HStartBootloader reads that image and either sends it at once, or closes the
 * port, asks the user and parks the bytes in fPending for the single-shot reopen timer.
 * ReopenTimerTimer takes those bytes, reopens the port and sends them. While one image waits, a
 * second bootloader start is ignored.
 */
#include "app/FirmwareCommands.h"

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "link/BufEcgDataProcessor.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QTimer>

#include <exception>

namespace kestrova {

TFirmwareUpdater::TFirmwareUpdater(TFirmwareHost aHost, QString aProgramFolder, QObject* aParent)
    : QObject(aParent), fHost(std::move(aHost)), fProgramFolder(std::move(aProgramFolder)) {
    // Parented to the updater, so the timer is destroyed with it; being single-shot, one OK gives
    // exactly one reopen attempt.
    fReopenTimer = new QTimer(this);
    fReopenTimer->setObjectName(QStringLiteral("FirmwareReopenTimer"));
    fReopenTimer->setSingleShot(true);
    fReopenTimer->setInterval(cReopenDelayMs);
    // Exceptions from reopening or sending are shown through the host here instead of leaving the
    // Qt slot.
    connect(fReopenTimer, &QTimer::timeout, this, [this] {
        try {
            ReopenTimerTimer();
        } catch (const std::exception& e) {
            fHost.ShowError(QString::fromUtf8(e.what()));
        }
    });
}

QString TFirmwareUpdater::ImagePath(const QString& aName) const {
    // fProgramFolder must end with a separator: "C:/prog/" gives "C:/prog/fw/firmware0.bin".
    return fProgramFolder + QStringLiteral("fw/") + aName;
}

Bytes TFirmwareUpdater::ReadImage(const QString& aPath) {
    TFileStream file(aPath.toStdString(), fmOpenRead);
    return file.ReadBytes(file.GetSize());
}

void TFirmwareUpdater::Flash0() {
    fFwName = ImagePath(QStringLiteral("firmware0.bin"));
    HStartBootloader();
}

void TFirmwareUpdater::Flash1() {
    fFwName = ImagePath(QStringLiteral("firmware.bin"));
    // This only asks the recorder to enter its bootloader; the image named here is read and sent
    // when HStartBootloader runs.
    if (TBufEcgDataProcessor* processor = fHost.Processor()) processor->StartBootloader(0);
}

void TFirmwareUpdater::FlashEcg() {
    TBufEcgDataProcessor* processor = fHost.Processor();
    if (!processor) return;
    TMemoryStream image(ReadImage(ImagePath(QStringLiteral("fw_ecg.bin"))));
    processor->SendFirmwareEcg(image);
}

void TFirmwareUpdater::HStartBootloader() {
    TBufEcgDataProcessor* processor = fHost.Processor();
    // A set fPending means an image already waits for the reopen timer, so a second start is
    // dropped rather than closing the port again.
    if (!processor || fPending) return;
    // A missing image fails here, before the port is touched.
    Bytes image = ReadImage(fFwName);
    if (processor->GetModel() == cFirmwareModel) {
        TMemoryStream stream(std::move(image));
        processor->SendFirmware(stream);
        return;
    }
    processor->ClosePort();
    if (MessageDEx(ConstList().GetItems(107), mtConfirmation, MsgButtons({mbOK, mbCancel})) == mrOk) {
        fPending = std::move(image);
        fReopenTimer->start();
    } else {
        // Cancel reopens the port closed above, and nothing is left pending.
        fHost.OpenPort();
    }
}

void TFirmwareUpdater::ReopenTimerTimer() {
    std::optional<Bytes> image = std::move(fPending);
    // Moving out of an optional leaves it engaged, so this reset is what makes Waiting() false and
    // a repeated timeout a no-op.
    fPending.reset();
    if (!image) return;
    fHost.OpenPort();
    TBufEcgDataProcessor* processor = fHost.Processor();
    // If the port did not open again, the image is dropped and the update has to be started anew.
    if (!processor || !processor->PortActive()) return;
    TMemoryStream stream(std::move(*image));
    processor->SendFirmware(stream);
}

} // namespace kestrova
