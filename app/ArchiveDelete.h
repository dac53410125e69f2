#pragma once
// Deleting recordings from the archive list: the question, the row selected afterwards
// and the files. The database rows follow through the folder monitor or the next scan.

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The row to select once the selected rows are gone, as an index of the list before:
// the row after the highest selected one, else the row before the lowest; none when
// neither exists.
std::optional<int> RowAfterDelete(const std::vector<int>& aSelected, int aRowCount);

// Asks whether to delete aCount recordings (title row 20, text row 19, buttons rows 23 and
// 22); true on the first button.
bool ConfirmDelete(int aCount);

// Deletes the files; one that cannot be deleted is logged and the others go on. Returns
// the names that could not be deleted.
std::vector<std::string> DeleteRecordingFiles(const std::vector<std::string>& aFileNames);

} // namespace kestrova
