#pragma once
// Opening a recording of the archive list and the batch import of recordings into Holter
// data files, as the archive window runs them.

#include "archive/import/UpdateInvList.h"
#include "base/MainThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace kestrova {

class TkvZarConverter;

// The window's modal result that names a recording of the viewer mode: the low 32 bits of
// its record number.
int RecordModalResult(std::uint64_t aRecordNo);

// Converts aItems one after another on a TProcessInvThread into the data folder while a
// progress window is shown modally (through ExecDialog). aOnItem gets each item converted,
// as the thread's copy, on the main thread. Returns once the thread has been joined: true
// when every item was worked through, false when the user cancelled.
bool RunImport(QWidget* aParent, IMainThreadDispatcher& aDispatcher,
               std::unique_ptr<TkvZarConverter> aConverter, const std::string& aDataPath,
               std::vector<TFileItem> aItems, const std::function<void(const TFileItem&)>& aOnItem);

} // namespace kestrova
