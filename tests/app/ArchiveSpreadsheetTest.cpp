/*
 * Checks the archive spreadsheet export: the typed cells and rows WriteArchiveSpreadsheet writes
 * for a date interval, and that an empty list or a failed write leaves no file. It also checks
 * that temporary sheets left by killed exports are cleared. The written file is read back by
 * openpyxl in a separate Python process. ArchiveReportCommand then drives the window's report
 * action with a scripted interval dialog and file picker.
 */
#include "app/ArchiveSpreadsheet.h"

#include "app/ArchiveCommandsFixture.h"
#include "base/Errors.h"
#include "support/SkipUnderTsan.h"
#include "ui/SelectTimeInterval.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The sheet as an independent reader sees it: one line per row up to the last written
// one, cells "type:value" joined by " | ".
QStringList ReadBack(const fs::path& aFile) {
    static const char* const cScript = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=13):
    print(" | ".join("None" if c.value is None else type(c.value).__name__ + ":" + str(c.value) for c in row))
)";
    // The system's interpreter, where the Debian package installs the reader.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(cScript),
                                                      QString::fromStdString(aFile.string())});
    // Allows 30 seconds for Python and openpyxl to start and load the sheet.
    EXPECT_TRUE(python.waitForFinished(30'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // SkipEmptyParts drops the empty piece after the last newline.
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

std::unique_ptr<TFileItem> Item(TDateTime aStart, const std::string& aName) {
    auto item = std::make_unique<TFileItem>();
    item->StartRecordTime = aStart;
    item->Name = aName;
    return item;
}

// What ReadBack prints for a row with none of its 13 cells written.
const QString cEmptyRow = QStringList(13, QStringLiteral("None")).join(QStringLiteral(" | "));

TEST(ArchiveSpreadsheet, TypedCellsAndEmptyRowsOutsideTheInclusiveInterval) {
    test::TempDir dir;
    // TDateTime counts days, so 1.0 / 86400 is one second and 0.5 is noon: from is 2026-03-02
    // 00:00 and until is 2026-03-05 00:00.
    const TDateTime from = EncodeDate(2026, 3, 2), until = EncodeDate(2026, 3, 5);
    TFileItemList rows;
    auto full = Item(EncodeDateTime({2026, 3, 3, 10, 20, 30, 0}), "Ivanov");
    full->ReceivedTime = EncodeDateTime({2026, 3, 4, 8, 0, 5, 0});
    full->Organization = "Clinic";
    full->DoctorName = "Petrova";
    full->EcgLength = 3723;
    full->CableCode = 13;
    full->StartCode = 1;
    full->RecorderModel = "KR12";
    full->RecorderNo = "1234";
    full->HasMessage = true;
    full->Priority = 70;
    full->Important = true;
    rows.push_back(std::move(full));
    // Before (one second before from) and After (exactly until) fall outside and become empty rows
    // that keep their place. First (exactly from), Last (one second before until) and Middle are
    // written.
    rows.push_back(Item(from - 1.0 / 86400, "Before"));
    rows.push_back(Item(from, "First"));
    rows.push_back(Item(until - 1.0 / 86400, "Last"));
    rows.push_back(Item(until, "After"));
    rows.push_back(Item(from + 0.5, "Middle"));
    const fs::path file = dir / "Report.xlsx";
    // The write itself is checked before the skip, since only the read-back needs a child process.
    ASSERT_TRUE(WriteArchiveSpreadsheet(file.string(), rows, from, until));
    KESTROVA_SKIP_CHILD_PROCESS_UNDER_TSAN();

    // A row with no more than a start and a name.
    const auto plain = [&rows](const char* aStart, const char* aName) {
        // An empty organization, doctor, received time and start text leave those cells unwritten.
        // The empty recorder gives " No ", the zero length "00:00:00", and the status is the text
        // for default flags, which every plain row shares with rows[2].
        return QStringLiteral("None | datetime:%1 | None | None | str:%2 | str:00:00:00 | str:%3 | None"
                              " | str: No  | str:%4 | str:- | int:0 | bool:False")
            .arg(QLatin1String(aStart), QLatin1String(aName), RecordTypeText(0), ColumnText(*rows[2], 9));
    };
    // 3723 seconds is 01:02:03. Times come back as datetime, the priority as int and the mark as
    // bool; the other cells are strings.
    const QStringList expected = {
        "datetime:2026-03-04 08:00:05 | datetime:2026-03-03 10:20:30 | str:Clinic | str:Petrova | str:Ivanov"
        " | str:01:02:03 | str:" +
            RecordTypeText(13) + " | str:" + StartCodeText(1) +
            " | str:KR12 No 1234 | str:" + ColumnText(*rows[0], 9) + " | str:+ | int:70 | bool:True",
        cEmptyRow,
        plain("2026-03-02 00:00:00", "First"),
        plain("2026-03-04 23:59:59", "Last"),
        cEmptyRow,
        plain("2026-03-02 12:00:00", "Middle"),
    };
    EXPECT_EQ(ReadBack(file).join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST(ArchiveSpreadsheet, EmptyListWritesNothing) {
    test::TempDir dir;
    // An empty list returns false and creates nothing in the folder, not even a temporary file.
    EXPECT_FALSE(WriteArchiveSpreadsheet((dir / "Report.xlsx").string(), {}, 0, 1e6));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(ArchiveSpreadsheet, AFailedWriteRaisesAndLeavesNoFile) {
    test::TempDir dir;
    TFileItemList rows;
    rows.push_back(Item(1, "Ivanov"));
    // A folder in the way: the sheet is written, its rename fails.
    fs::create_directory(dir / "Report.xlsx");
    // The second target's parent folder does not exist.
    const std::string cases[] = {(dir / "Report.xlsx").string(), (dir / "missing" / "Report.xlsx").string()};
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        try {
            WriteArchiveSpreadsheet(target, rows, 0, 10);
            ADD_FAILURE() << "no error";
        } catch (const EKestrovaError& e) {
            // The error text must name the target path.
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            left.push_back(entry.path().filename());
        // Afterwards only the folder remains: no temporary sheet is left and the folder is
        // untouched.
        EXPECT_EQ(left, std::vector<fs::path>{"Report.xlsx"});
        EXPECT_TRUE(fs::is_directory(dir / "Report.xlsx"));
    }
}

// Temporary sheets that killed exports left are cleared; names that are not such a sheet,
// or are one a running process writes, stay.
TEST(ArchiveSpreadsheet, TemporarySheetsKilledExportsLeftAreCleared) {
    test::TempDir dir;
    // Beyond any process id the kernel hands out: no process has it.
    const std::string gone = "999999999";
    // The test's parent process is alive while the test runs, so its id marks a sheet still being
    // written.
    const std::string running = std::to_string(::getppid());
    // Leftovers are named ".<name>.<xlsx>.<pid>.part" with a dead pid, and the extension matches
    // regardless of case.
    const std::vector<std::string> leftovers = {".Report.xlsx." + gone + ".part",
                                                ".Other.XLSX." + gone + ".part"};
    // Kept names have a live pid, a non-sheet extension, no pid, no leading dot, a pid with
    // letters, or another pattern entirely.
    const std::vector<std::string> kept = {".Report.xlsx." + running + ".part", // an export at work
                                           ".notes.txt." + gone + ".part",      // not a sheet
                                           ".Report.xlsx.part",
                                           "Report.xlsx." + gone + ".part",
                                           ".Report.xlsx.12ab.part",
                                           ".1.x7Yz9Q.part"};
    for (const auto& name : leftovers)
        std::ofstream(dir / name) << "PK";
    for (const auto& name : kept)
        std::ofstream(dir / name) << "PK";
    // A folder with a leftover's name stays too.
    fs::create_directory(dir / (".Folder.xlsx." + gone + ".part"));
    TFileItemList rows;
    rows.push_back(Item(1, "Ivanov"));
    ASSERT_TRUE(WriteArchiveSpreadsheet((dir / "Report.xlsx").string(), rows, 0, 10));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename().string());
    // Only the written sheet joins the kept names; both lists are sorted because directory order
    // is unspecified.
    std::vector<std::string> expected = kept;
    expected.push_back("Report.xlsx");
    expected.push_back(".Folder.xlsx." + gone + ".part");
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

class ArchiveReportCommand : public test::ArchiveCommandsFixture {
protected:
    // The interval dialog answers with these days.
    void AnswerInterval(QDate aFrom, QDate aTo) {
        // Fills the interval dialog with the given days and accepts it; any other dialog is
        // rejected. fIntervalRuns counts the answered dialogs.
        fRunner.OnRun = [this, aFrom, aTo](QDialog& aDialog) {
            auto* form = qobject_cast<TSelectTimeIntervalForm*>(&aDialog);
            if (!form) return int(QDialog::Rejected);
            form->SetIntervalFrom(aFrom);
            form->SetIntervalTo(aTo);
            ++fIntervalRuns;
            return int(QDialog::Accepted);
        };
    }
    int fIntervalRuns = 0;
};

TEST_F(ArchiveReportCommand, WritesTheListInItsOrder) {
    Write("a.zar", 1, "Ivanov", EncodeDateTime({2026, 3, 3, 9, 0, 0, 0}));
    Write("b.zar", 2, "Sidorov", EncodeDateTime({2026, 3, 1, 9, 0, 0, 0}));
    OpenWindow();
    ASSERT_EQ(fWindow->TableList().size(), 2u);
    // The interval of 2–3 March takes Ivanov, who started at 09:00 on the 3rd, so the last day
    // counts in full; Sidorov on the 1st stays out.
    AnswerInterval(QDate(2026, 3, 2), QDate(2026, 3, 3));
    const fs::path file = fDir / "out.xlsx";
    fPicker.Answers = {QString::fromStdString(file.string())};
    Run("ReportAction");
    EXPECT_EQ(fIntervalRuns, 1);
    KESTROVA_SKIP_CHILD_PROCESS_UNDER_TSAN();
    QStringList sheet = ReadBack(file);
    // Empty rows at the end leave no trace in the file.
    ASSERT_LE(sheet.size(), static_cast<qsizetype>(fWindow->TableList().size()));
    while (sheet.size() < static_cast<qsizetype>(fWindow->TableList().size()))
        sheet << cEmptyRow;
    for (std::size_t i = 0; i < fWindow->TableList().size(); ++i) {
        const bool in = fWindow->TableList()[i]->Name == "Ivanov";
        // A row holds Ivanov exactly where the list has him and is empty elsewhere.
        EXPECT_EQ(sheet[static_cast<qsizetype>(i)].contains("str:Ivanov"), in);
        EXPECT_EQ(sheet[static_cast<qsizetype>(i)] == cEmptyRow, !in);
    }
    // On success no message is shown.
    EXPECT_TRUE(fPresenter.Shown.empty());
}

TEST_F(ArchiveReportCommand, ANameWithoutExtensionGetsTheSpreadsheetOne) {
    OpenWithRecordings(1);
    AnswerInterval(QDate(2000, 1, 1), QDate(2100, 1, 1));
    fPicker.Answers = {QString::fromStdString((fDir / "Report").string())};
    Run("ReportAction");
    // The picked name "Report" gets ".xlsx", and nothing is written under the bare name.
    EXPECT_TRUE(fs::exists(fDir / "Report.xlsx"));
    EXPECT_FALSE(fs::exists(fDir / "Report"));
}

TEST_F(ArchiveReportCommand, AnUnwritableFileShowsItsError) {
    OpenWithRecordings(1);
    AnswerInterval(QDate(2000, 1, 1), QDate(2100, 1, 1));
    const fs::path file = fDir / "missing" / "out.xlsx";
    fPicker.Answers = {QString::fromStdString(file.string())};
    Run("ReportAction");
    // Exactly one error message, naming the file, and no file left behind.
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].DlgType, mtError);
    EXPECT_TRUE(fPresenter.Shown[0].Text.contains(QString::fromStdString(file.string())));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ArchiveReportCommand, AnEmptyListAsksNothing) {
    OpenWindow();
    AnswerInterval(QDate(2000, 1, 1), QDate(2100, 1, 1));
    fPicker.Answers = {QString::fromStdString((fDir / "out.xlsx").string())};
    Run("ReportAction");
    // With no recordings neither the interval dialog nor any other dialog runs, and no file is
    // written.
    EXPECT_EQ(fRunner.Runs, 0);
    EXPECT_FALSE(fs::exists(fDir / "out.xlsx"));
}

} // namespace
} // namespace kestrova
