/*
 * Runs the spreadsheet export. The interval dialog gives a whole-day range and the save dialog a
 * file name. WriteArchiveSpreadsheet then writes the rows whose start falls in the range, and any
 * failure is shown in an error box.
 */
#include "app/ArchiveReportCommand.h"

#include "app/AppServices.h"
#include "app/ArchiveSpreadsheet.h"
#include "ui/DialogServices.h"
#include "ui/SelectTimeInterval.h"
#include "ui/unMessageDlgEx.h"

#include <QFileInfo>

#include <exception>

namespace kestrova {

void ExportArchiveList(QWidget* aParent, const TFileItemList& aRows) {
    if (aRows.empty()) return;
    TDateTime from = 0, until = 0;
    {
        // The interval form lives only in this block, so it is gone before the save dialog opens.
        TSelectTimeIntervalForm interval(aParent);
        LocalizeForm(&interval);
        if (ExecDialog(interval) != QDialog::Accepted) return;
        const QDate first = interval.GetIntervalFrom();
        const QDate last = interval.GetIntervalTo();
        // Whole days, both ends included.
        from = EncodeDate(first.year(), first.month(), first.day());
        // 1 to 3 March gives until as the start of 4 March; since the sheet takes starts before
        // until, 3 March counts whole.
        until = EncodeDate(last.year(), last.month(), last.day()) + 1;
    }
    QString fileName = FilePicker().SaveFileName(aParent, QString(), QStringLiteral("Report"),
                                                 QStringLiteral("*.xlsx (*.xlsx)"));
    if (fileName.isEmpty()) return;
    // A name typed without an extension still gets the one spreadsheet programs look for.
    if (QFileInfo(fileName).suffix().isEmpty()) fileName += QStringLiteral(".xlsx");
    try {
        WriteArchiveSpreadsheet(fileName.toStdString(), aRows, from, until);
    } catch (const std::exception& e) {
        MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
    }
}

} // namespace kestrova
