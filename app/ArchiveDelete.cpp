/*
 * Holds three separate helpers for the archive list's Delete command: the row to select next, the
 * yes/no question built from the language rows, and the file removal that goes on past failures.
 */
#include "app/ArchiveDelete.h"

#include "base/Debug.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kestrova {

std::optional<int> RowAfterDelete(const std::vector<int>& aSelected, int aRowCount) {
    if (aSelected.empty()) return std::nullopt;
    const auto [lowest, highest] = std::minmax_element(aSelected.begin(), aSelected.end());
    // With rows {2, 5} selected in a list of 6, row 6 does not exist, so row 1 is chosen; with {0}
    // in a list of 1 neither neighbour exists and nothing is.
    if (*highest + 1 < aRowCount) return *highest + 1;
    if (*lowest - 1 >= 0) return *lowest - 1;
    return std::nullopt;
}

bool ConfirmDelete(int aCount) {
    // The language document's text is not a format: only its "%d" is replaced.
    QString text = ConstList().GetItems(19);
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at >= 0) text.replace(at, 2, QString::number(aCount));
    const int answer =
        MessageDlgTitle(ConstList().GetItems(20), text, mtConfirmation,
                        {ConstList().GetItems(23), ConstList().GetItems(22)}, MsgButtons({mbYes, mbNo}));
    return answer == mrYes;
}

std::vector<std::string> DeleteRecordingFiles(const std::vector<std::string>& aFileNames) {
    std::vector<std::string> failed;
    for (const std::string& name : aFileNames) {
        std::error_code error;
        // remove returns false without an error for a file that is not there, which is why that
        // case is logged as not found.
        if (!std::filesystem::remove(name, error) || error) {
            DebugMsg("Delete " + name + ": " + (error ? error.message() : std::string("not found")));
            failed.push_back(name);
        }
    }
    return failed;
}

} // namespace kestrova
