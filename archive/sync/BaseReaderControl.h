#pragma once
// The investigation reader's abstract side: the devices it can read from (recorders and,
// optionally, archive folders), the recordings found on the selected one, the selection,
// the filter switches and the events. TZarComReaderControl reads recorders over USB.

#include "base/NotifyEvent.h"
#include "convert/InvestigationInfo.h"
#include "signal/EcgSignalFilter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

class TkvZuSeriesArchiveDefList;

// One device: a recorder (its USB address, archIndex -1) or an archive folder.
struct TDeviceInfo {
    std::string path;
    std::string name;
    std::int32_t archIndex = -1;

    static TDeviceInfo Create(const std::string& aPath, const std::string& aName,
                              std::int32_t aArchIndex = -1) {
        return {aPath, aName, aArchIndex};
    }
};

// File names in listing order: names whose part before the extension is a decimal
// number first, by that number ("9.zar" before "10.zar"), then the rest as text. A strict
// weak ordering, so it may sort.
class TInvStringList {
public:
    static bool Less(const std::string& aLeft, const std::string& aRight);

    void Add(std::string aName) { fItems.push_back(std::move(aName)); }
    void Sort();
    std::size_t Count() const { return fItems.size(); }
    const std::string& operator[](std::size_t aIndex) const { return fItems.at(aIndex); }
    const std::vector<std::string>& Items() const { return fItems; }

private:
    std::vector<std::string> fItems;
};

// The reader's progress, apart from the conversions' own: pmConvert announces the
// EDF+ export that follows a copy.
enum class TReaderProgressMode : std::uint8_t { pmStart, pmProgress, pmEnd, pmConvert };

class TBaseReaderControl;
// Runs on the main thread; a handler that sets aCanceled stops the copy after its block.
using TOnReaderProgress = std::function<void(TBaseReaderControl& aSender, TReaderProgressMode aMode,
                                             std::int32_t aValue, bool& aCanceled)>;

class TBaseReaderControl {
public:
    TBaseReaderControl();
    virtual ~TBaseReaderControl();
    TBaseReaderControl(const TBaseReaderControl&) = delete;
    TBaseReaderControl& operator=(const TBaseReaderControl&) = delete;

    virtual void SetSelectedDevice(std::int32_t aValue) { fSelectedDevice = aValue; }
    // An index outside the list is ignored.
    virtual void SetSelectedInvInd(std::int32_t aValue);
    virtual void SetFilter50Enable(bool aValue) { fFilter50Enable = aValue; }
    virtual void SetFilter75Enable(bool aValue) { fFilter75Enable = aValue; }
    virtual void SetFilterAdsEnable(bool aValue) { fFilterAdsEnable = aValue; }
    virtual void SetSaveOriginalInvFile(bool aValue) { fSaveOriginalInvFile = aValue; }
    // The archive folders listed as devices, kept in the settings.
    virtual void ArchDel(std::int32_t aIndex);
    virtual void ArchNew(const std::string& aPath);
    virtual void ArchEdit(std::int32_t aIndex, const std::string& aPath);
    virtual void UpdateDeviceList();
    virtual void UpdateInvList() { fInvList.clear(); }
    virtual void UpdateMonitorInvList() { DoInvListUpdated(); }
    // True only when the erase was confirmed.
    virtual bool DeleteFiles();
    virtual void ProcessFile(const std::string& aDestFileName, bool aConvert, std::string& aResultName);
    virtual void Close() {}

    TDeviceInfo GetDeviceList(std::int32_t aIndex) const;
    TInvInfo GetInvList(std::int32_t aIndex) const;
    std::int32_t GetDeviceCount() const { return static_cast<std::int32_t>(fDeviceList.size()); }
    std::int32_t GetInvCount() const { return static_cast<std::int32_t>(fInvList.size()); }
    // Ends with a path separator.
    void SetOriginalFilePath(const std::string& aValue);
    const std::string& OriginalFilePath() const { return fOriginalFilePath; }

    std::int32_t DeviceCount() const { return GetDeviceCount(); }
    std::int32_t InvCount() const { return GetInvCount(); }
    std::int32_t SelectedDevice() const { return fSelectedDevice; }
    std::int32_t SelectedInvInd() const { return fSelectedInvInd; }
    const TInvInfo& SelectedInv() const { return fSelectedInv; }
    bool ReadFileInfo() const { return fReadFileInfo; }
    void SetReadFileInfo(bool aValue) { fReadFileInfo = aValue; }
    bool Filter50Enable() const { return fFilter50Enable; }
    bool Filter75Enable() const { return fFilter75Enable; }
    bool FilterAdsEnable() const { return fFilterAdsEnable; }
    bool SaveOriginalInvFile() const { return fSaveOriginalInvFile; }
    bool SaveEdf() const { return fSaveEdf; }
    void SetSaveEdf(bool aValue) { fSaveEdf = aValue; }
    bool UseArchives() const { return fUseArchives; }
    void SetUseArchives(bool aValue) { fUseArchives = aValue; }
    TEcgSignal& EcgSignal() { return fEcgSignalFilter; }
    std::int32_t ErrorCount() const { return fErrorCount; }
    bool FileMode() const { return fFileMode; }

    void SetOnDeviceListUpdated(TNotifyEvent<TBaseReaderControl> aValue) {
        fOnDeviceListUpdated = std::move(aValue);
    }
    void SetOnInvListUpdated(TNotifyEvent<TBaseReaderControl> aValue) {
        fOnInvListUpdated = std::move(aValue);
    }
    void SetOnDeviceError(TNotifyEvent<TBaseReaderControl> aValue) { fOnDeviceError = std::move(aValue); }
    void SetOnProgress(TOnReaderProgress aValue) { fOnProgress = std::move(aValue); }

    // The archive-folder list, loaded from the settings at first use.
    TkvZuSeriesArchiveDefList& ArchiveDefs();

protected:
    void DoDeviceListUpdated();
    void DoInvListUpdated();
    void DoDeviceError();

    TNotifyEvent<TBaseReaderControl> fOnDeviceListUpdated, fOnInvListUpdated, fOnDeviceError;
    bool fFileMode = false;
    std::int32_t fErrorCount = 0;
    bool fReadFileInfo = true;
    bool fSaveOriginalInvFile = false;
    std::string fOriginalFilePath;
    bool fFilter50Enable = false, fFilter75Enable = false, fFilterAdsEnable = false;
    TOnReaderProgress fOnProgress;
    std::int32_t fSelectedDevice = -1;
    std::int32_t fSelectedInvInd = -1;
    TInvInfo fSelectedInv;
    std::vector<TDeviceInfo> fDeviceList;
    std::vector<TInvInfo> fInvList;
    TEcgSignalFilter fEcgSignalFilter;
    bool fSaveEdf = false;
    bool fUseArchives = false;
};

} // namespace kestrova
