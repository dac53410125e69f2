#pragma once
// The archive window's device synchronisation: a new syncer for every synchronisation,
// on the archive folder current at that moment, with the progress window, the patient
// question for recordings that carry none, and the end messages.

#include "archive/ZuArchiveDbModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kestrova {

// Where a sync stands: the progress window is a busy bar until the copies begin.
enum class TDeviceSyncStage { dsConnecting, dsListing, dsLoading };

// End results the window answers: no recorder found, and a recorder without recordings.
inline constexpr std::int32_t cDeviceSyncNoRecorder = 1;
inline constexpr std::int32_t cDeviceSyncNoRecordings = 3;

// What the window needs of a syncer; the program's runs TDeviceSyncer, tests script one.
class IDeviceSync {
public:
    using TProgress = std::function<void(TDeviceSyncStage aStage, std::int32_t aValue, bool& aCanceled)>;
    using TEnd = std::function<void(std::int32_t aResult, std::int32_t aCount)>;

    virtual ~IDeviceSync() = default;
    virtual void SetOnProgress(TProgress aValue) = 0;
    virtual void SetOnEnd(TEnd aValue) = 0;
    virtual void SetOnNeedPatientInfo(std::function<void()> aValue) = 0;
    // Starts; what opening the recorder raises reaches the caller and no end follows.
    virtual void Sync() = 0;
    // The patient for the copies that have none; an empty record deletes them.
    virtual void SetPatientInfo(const TPatient& aValue) = 0;
    virtual bool Canceled() const = 0;
};

// Makes the syncer of one synchronisation into a folder.
using TDeviceSyncFactory = std::function<std::unique_ptr<IDeviceSync>(const std::string& aFolder)>;

// Runs one synchronisation: the progress window (owned by aParent, modal) while it has not
// ended, the patient list when a copy has no patient (an empty record when the user gives
// up loading), rows 71 and 74 at the ends that call for them, then aOnEnd. Returns once
// the sync ended or failed to start; what Sync raises reaches the caller.
void RunDeviceSync(QWidget* aParent, IDeviceSync& aSync, const std::function<void()>& aOnEnd);

} // namespace kestrova
