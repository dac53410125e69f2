/*
 * Orders recording file names and gives the base reader's default list handling.
 * TInvStringList::Less uses NumberPart so that numbered names come first, by numeric value.
 * TBaseReaderControl keeps the device and recording lists and reads them with bounds checks. Each
 * archive-folder edit changes the shared definition list, saves it to the registry and then calls
 * UpdateDeviceList. In this class that clears the device list and the selection, and derived
 * readers override these steps to fill the lists.
 */
#include "archive/sync/BaseReaderControl.h"

#include "archive/import/KV2AZUSeriesDefs.h"
#include "base/Errors.h"

#include <algorithm>
#include <filesystem>

namespace kestrova {

namespace {

// The part before the extension when it is a decimal number, without leading zeros
// ("0" for zero); empty otherwise.
std::string NumberPart(const std::string& aName) {
    // stem drops only the last extension: "12.zar" gives "12", while "a.12.zar" gives "a.12",
    // which fails the digit test.
    const std::string stem = std::filesystem::path(aName).stem().string();
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    // Leading zeros are cut so that "007" and "7" give the same number; an all-zero stem such as
    // "000" gives "0".
    const auto first = stem.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : stem.substr(first);
}

} // namespace

bool TInvStringList::Less(const std::string& aLeft, const std::string& aRight) {
    const std::string l = NumberPart(aLeft), r = NumberPart(aRight);
    // For example, "5.zar" against "abc.zar" gives l "5" and r empty, so the numbered name sorts
    // first.
    if (l.empty() != r.empty()) return !l.empty(); // numbered names first
    if (!l.empty() && l != r) {
        // Any number of digits: the shorter number is the smaller.
        if (l.size() != r.size()) return l.size() < r.size();
        return l < r;
    }
    // Equal numbers such as "07.zar" and "7.zar" fall back to whole-name order, which keeps the
    // ordering strict.
    return aLeft < aRight;
}

void TInvStringList::Sort() {
    std::sort(fItems.begin(), fItems.end(), &TInvStringList::Less);
}

TBaseReaderControl::TBaseReaderControl() = default;
TBaseReaderControl::~TBaseReaderControl() = default;

void TBaseReaderControl::SetSelectedInvInd(std::int32_t aValue) {
    // An out-of-range index leaves the previous selection untouched.
    if (aValue < 0 || aValue >= GetInvCount()) return;
    fSelectedInvInd = aValue;
    fSelectedInv = fInvList[static_cast<std::size_t>(aValue)];
}

TkvZuSeriesArchiveDefList& TBaseReaderControl::ArchiveDefs() {
    return ZuSeriesArchiveDefList();
}

void TBaseReaderControl::ArchDel(std::int32_t aIndex) {
    const TDeviceInfo device = GetDeviceList(aIndex);
    // GetDeviceList throws EListError for a bad aIndex before anything is deleted; archIndex is
    // the position in the archive-definition list.
    ArchiveDefs().Delete(device.archIndex);
    ArchiveDefs().SaveToRegistry();
    UpdateDeviceList();
}

void TBaseReaderControl::ArchNew(const std::string& aPath) {
    ArchiveDefs().AddItem(QString(), QString::fromStdString(aPath));
    ArchiveDefs().SaveToRegistry();
    UpdateDeviceList();
}

void TBaseReaderControl::ArchEdit(std::int32_t aIndex, const std::string& aPath) {
    const TDeviceInfo device = GetDeviceList(aIndex);
    ArchiveDefs().GetItem(device.archIndex)->SetPath(QString::fromStdString(aPath));
    ArchiveDefs().SaveToRegistry();
    UpdateDeviceList();
}

void TBaseReaderControl::UpdateDeviceList() {
    // Clearing the list invalidates every index, so the selection is reset with it.
    fSelectedInvInd = -1;
    fSelectedInv = {};
    fDeviceList.clear();
}

bool TBaseReaderControl::DeleteFiles() {
    fInvList.clear();
    // The base reader erases nothing and so reports no confirmed erase.
    return false;
}

void TBaseReaderControl::ProcessFile(const std::string&, bool, std::string&) {}

TDeviceInfo TBaseReaderControl::GetDeviceList(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetDeviceCount()) throw EListError("List index out of bounds");
    return fDeviceList[static_cast<std::size_t>(aIndex)];
}

TInvInfo TBaseReaderControl::GetInvList(std::int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetInvCount()) throw EListError("List index out of bounds");
    return fInvList[static_cast<std::size_t>(aIndex)];
}

void TBaseReaderControl::SetOriginalFilePath(const std::string& aValue) {
    fOriginalFilePath = aValue;
    // "/data" becomes "/data/", while an empty path stays empty.
    if (!fOriginalFilePath.empty() && fOriginalFilePath.back() != '/') fOriginalFilePath += '/';
}

void TBaseReaderControl::DoDeviceListUpdated() {
    if (fOnDeviceListUpdated) fOnDeviceListUpdated(*this);
}

void TBaseReaderControl::DoInvListUpdated() {
    if (fOnInvListUpdated) fOnInvListUpdated(*this);
}

void TBaseReaderControl::DoDeviceError() {
    if (fOnDeviceError) fOnDeviceError(*this);
}

} // namespace kestrova
