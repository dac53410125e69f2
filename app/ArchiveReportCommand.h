#pragma once
// The archive list's spreadsheet export command: the interval dialog, the save dialog
// ("Report", *.xlsx) and the sheet; a sheet that cannot be written shows why.

#include "app/ArchiveList.h"

class QWidget;

namespace kestrova {

// An empty list asks nothing and writes nothing.
void ExportArchiveList(QWidget* aParent, const TFileItemList& aRows);

} // namespace kestrova
