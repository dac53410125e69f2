/*
 * Adapts the USB device syncer to the archive window's IDeviceSync. Each setter wraps the window's
 * handler in a callback of the syncer's shape. The wrapper drops the syncer argument and turns
 * progress modes into sync stages. Patient data is copied field by field into the syncer's record.
 * MakeUsbDeviceSync uses the library it is given, or the default one.
 */
#include "app/UsbDeviceSync.h"

#include "archive/sync/DeviceSync.h"

namespace kestrova {

namespace {

// The archive window compares end results against these constants, so they must equal the syncer's
// codes; this is checked at compile time.
static_assert(cDeviceSyncNoRecorder == TDeviceSyncer::cSyncNoRecorder);
static_assert(cDeviceSyncNoRecordings == TDeviceSyncer::cSyncNoRecordings);

// pmLoad, and any mode not listed, falls through to dsLoading.
TDeviceSyncStage Stage(TSyncProgressMode aMode) {
    switch (aMode) {
    case TSyncProgressMode::pmConnecting:
        return TDeviceSyncStage::dsConnecting;
    case TSyncProgressMode::pmUpdateInvList:
        return TDeviceSyncStage::dsListing;
    case TSyncProgressMode::pmLoad:
        break;
    }
    return TDeviceSyncStage::dsLoading;
}

class TUsbDeviceSync : public IDeviceSync {
public:
    TUsbDeviceSync(IMainThreadDispatcher& aDispatcher, const std::string& aFolder, TLibUsb& aLib)
        : fSyncer(aDispatcher, aFolder, aLib) {}
    void SetOnProgress(TProgress aValue) override {
        // An empty handler makes the wrapper do nothing. aCanceled is handed on as the syncer
        // gives it.
        fSyncer.SetOnProcessUpdate([handler = std::move(aValue)](TDeviceSyncer&, TSyncProgressMode aMode,
                                                                 std::int32_t aProcess, bool& aCanceled) {
            if (handler) handler(Stage(aMode), aProcess, aCanceled);
        });
    }
    void SetOnEnd(TEnd aValue) override {
        fSyncer.SetOnEnd(
            [handler = std::move(aValue)](TDeviceSyncer&, std::int32_t aResult, std::int32_t aCount) {
                if (handler) handler(aResult, aCount);
            });
    }
    void SetOnNeedPatientInfo(std::function<void()> aValue) override {
        fSyncer.SetOnNeedPatientInfo([handler = std::move(aValue)](TDeviceSyncer&) {
            if (handler) handler();
        });
    }
    void Sync() override { fSyncer.Sync(); }
    void SetPatientInfo(const TPatient& aValue) override {
        // The window's ID field goes into the record's Id. Every other field keeps its name.
        TPatInfoRec patient;
        patient.Id = aValue.ID;
        patient.Name = aValue.Name;
        patient.Gender = aValue.Gender;
        patient.Birthdate = aValue.Birthdate;
        patient.Height = aValue.Height;
        patient.Weight = aValue.Weight;
        patient.IdCode = aValue.IdCode;
        patient.Note = aValue.Note;
        patient.Address = aValue.Address;
        patient.Telephone = aValue.Telephone;
        patient.Email = aValue.Email;
        patient.Uri = aValue.Uri;
        patient.Extra = aValue.Extra;
        patient.Status = aValue.Status;
        fSyncer.SetPatientInfo(patient);
    }
    bool Canceled() const override { return fSyncer.Canceled(); }

private:
    TDeviceSyncer fSyncer;
};

} // namespace

std::unique_ptr<IDeviceSync> MakeUsbDeviceSync(IMainThreadDispatcher& aDispatcher, const std::string& aFolder,
                                               TLibUsb* aLib) {
    // A null aLib takes TLibUsb::Default(). The syncer receives the library by reference.
    return std::make_unique<TUsbDeviceSync>(aDispatcher, aFolder, aLib ? *aLib : TLibUsb::Default());
}

} // namespace kestrova
