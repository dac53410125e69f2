/*
 * Writes the archive rows to an xlsx workbook through libxlsxwriter, one sheet row per list item.
 * Dates are stored as formatted numbers, and columns 2 to 10 hold the list's texts. The workbook
 * is built under a temporary dot name carrying the process id, then renamed over the target; on
 * any failure the temporary file is removed. Before each export, temporary sheets that dead
 * processes left in the same folder are removed.
 */
#include "app/ArchiveSpreadsheet.h"

#include "base/Errors.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <regex>
#include <system_error>

#include <signal.h>
#include <unistd.h>

namespace kestrova {

namespace {

struct TWorkbookClose {
    // Lets a unique_ptr close the workbook, which also writes it, when an error leaves the block
    // early.
    void operator()(lxw_workbook* aBook) const { workbook_close(aBook); }
};

void Check(lxw_error aError, const std::string& aFileName) {
    if (aError != LXW_NO_ERROR)
        throw EKestrovaError("Cannot write \"" + aFileName + "\": " + lxw_strerror(aError));
}

// "." + file name + "." + process id + ".part": the temporary name of a sheet being written.
std::filesystem::path TempName(const std::filesystem::path& aTarget, pid_t aPid) {
    return aTarget.parent_path() / ("." + aTarget.filename().string() + "." + std::to_string(aPid) + ".part");
}

bool ProcessAlive(pid_t aPid) {
    // Signal 0 only tests the process; success, or EPERM for a process owned by another user, both
    // mean it still exists.
    return ::kill(aPid, 0) == 0 || errno == EPERM;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Removes the temporary sheets that exports killed before their end left beside aTarget:
// names of that form whose file name has aTarget's extension, of a process that is gone.
void RemoveLeftoverSheets(const std::filesystem::path& aTarget) {
    // ".Report.xlsx.1234.part" gives the name "Report.xlsx" and the pid 1234; at most nine digits
    // keep stol within range.
    static const std::regex cPattern(R"(\.(.+)\.([0-9]{1,9})\.part)");
    const std::string extension = aTarget.extension().string();
    // A target without an extension removes nothing.
    if (extension.empty()) return;
    const std::filesystem::path folder = aTarget.parent_path().empty() ? "." : aTarget.parent_path();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, cPattern)) continue;
        const std::filesystem::path sheet = match[1].str();
        const auto pid = static_cast<pid_t>(std::stol(match[2].str()));
        // Any leftover with the same extension, in any case, is removed, not only one made for
        // this target's name.
        if (sheet.stem().empty() || !SameTextIgnoringCase(sheet.extension().string(), extension) ||
            pid == ::getpid() || ProcessAlive(pid))
            continue;
        std::error_code typeError;
        // Only regular files are removed, never a link or a folder of that name.
        if (it->is_symlink(typeError) || !it->is_regular_file(typeError)) continue;
        std::filesystem::remove(it->path(), typeError);
    }
}

} // namespace

bool WriteArchiveSpreadsheet(const std::string& aFileName, const TFileItemList& aRows, TDateTime aFrom,
                             TDateTime aUntil) {
    if (aRows.empty()) return false;
    const std::filesystem::path target(aFileName);
    RemoveLeftoverSheets(target);
    const std::filesystem::path temp = TempName(target, ::getpid());
    const auto removeTemp = [&temp] {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    try {
        // The temporary file sits in the target's folder, so the rename below stays on one file
        // system.
        std::unique_ptr<lxw_workbook, TWorkbookClose> book(workbook_new(temp.c_str()));
        if (!book) throw EKestrovaError("Cannot write \"" + aFileName + "\": out of memory");
        lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
        lxw_format* dateFormat = workbook_add_format(book.get());
        if (!sheet || !dateFormat) throw EKestrovaError("Cannot write \"" + aFileName + "\": out of memory");
        format_set_num_format(dateFormat, "dd.mm.yyyy hh:mm:ss");
        lxw_row_t row = 0;
        for (const auto& item : aRows) {
            const TFileItem& it = *item;
            if (it.StartRecordTime >= aFrom && it.StartRecordTime < aUntil) {
                // 0 is "not received": an empty cell, not a date of 1899.
                if (it.ReceivedTime != 0)
                    Check(worksheet_write_number(sheet, row, 0, it.ReceivedTime, dateFormat), aFileName);
                Check(worksheet_write_number(sheet, row, 1, it.StartRecordTime, dateFormat), aFileName);
                // Columns 2 to 10 as the list shows them.
                for (lxw_col_t col = 2; col <= 10; ++col) {
                    const QString text = ColumnText(it, static_cast<int>(col));
                    if (!text.isEmpty())
                        Check(worksheet_write_string(sheet, row, col, text.toStdString().c_str(), nullptr),
                              aFileName);
                }
                Check(worksheet_write_number(sheet, row, 11, it.Priority, nullptr), aFileName);
                Check(worksheet_write_boolean(sheet, row, 12, it.Important ? 1 : 0, nullptr), aFileName);
            }
            // The row advances for every item, so each written item keeps the sheet row of its
            // list position.
            ++row;
        }
        // release hands the workbook to workbook_close directly, so its error can be checked and
        // the deleter does not close it a second time.
        Check(workbook_close(book.release()), aFileName);
        std::error_code error;
        std::filesystem::rename(temp, target, error);
        if (error) throw EKestrovaError("Cannot write \"" + aFileName + "\": " + error.message());
    } catch (...) {
        // Unwinding has already closed the workbook through its deleter before this runs, so the
        // file removed is no longer open.
        removeTemp();
        throw;
    }
    return true;
}

} // namespace kestrova
