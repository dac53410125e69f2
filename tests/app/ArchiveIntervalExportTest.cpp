/*
 * Tests the interval export command through the commands fixture: the picker's queued answers
 * stand for the chosen folder, rows are selected by index, the action is run, and the messages the
 * presenter collected are checked. A damaged recording must be named in one error while the others
 * are still exported, and a run with no folder chosen shows nothing.
 */
#include "app/ArchiveCommandsFixture.h"
#include "app/IntervalExport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class ArchiveIntervalExport : public test::ArchiveCommandsFixture {};

TEST_F(ArchiveIntervalExport, ADamagedRecordingIsNamedAndTheOthersAreExported) {
    const std::vector<std::string> files = OpenWithRecordings(3);
    {
        // The second file is overwritten with plain text, so it can no longer be read as a
        // recording.
        std::ofstream damage(files[1], std::ios::binary | std::ios::trunc);
        damage << "not a recording";
    }
    const fs::path out = fDir / "out";
    fs::create_directories(out);
    // The picker answers the next folder request with the output folder.
    fPicker.Answers = {QString::fromStdString(out.string())};
    SelectRows({0, 1, 2});
    Run("IntervalExportAction");

    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    const TMessageBoxRequest& message = fPresenter.Shown[0];
    EXPECT_EQ(message.DlgType, mtError);
    // A single error, opening with the export-failed row, whose text names the damaged file and no
    // other.
    EXPECT_TRUE(message.Text.startsWith(Row(cExportFailedRow))) << message.Text.toStdString();
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(message.Text.contains(QString::fromStdString(files[i])), i == 1) << files[i];
    // The files are named after the patients.
    std::set<std::string> exported;
    // Each exported file is reduced to its patient plus its extension, so the set holds three
    // extensions for P1 and P3 and none for P2.
    for (const auto& entry : fs::directory_iterator(out))
        for (const char* patient : {"P1", "P2", "P3"})
            if (entry.path().filename().string().find(patient) != std::string::npos)
                exported.insert(patient + entry.path().extension().string());
    const std::set<std::string> expected{"P1.imp", "P1.nn", "P1.rr", "P3.imp", "P3.nn", "P3.rr"};
    EXPECT_EQ(exported, expected);
}

TEST_F(ArchiveIntervalExport, AllExportedSaysCompletedAndCancelAsksNothing) {
    OpenWithRecordings(1);
    SelectRows({0});
    // With no answer queued, the picker cancels and nothing is shown.
    Run("IntervalExportAction");
    EXPECT_TRUE(fPresenter.Shown.empty());
    const fs::path out = fDir / "out";
    fs::create_directories(out);
    fPicker.Answers = {QString::fromStdString(out.string())};
    Run("IntervalExportAction");
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].DlgType, mtInformation);
    // A full success shows one information message with the text of row 75.
    EXPECT_EQ(fPresenter.Shown[0].Text, Row(75));
}

} // namespace
} // namespace kestrova
