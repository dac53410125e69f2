// The archive window against what other programs do to its folders: plain copies without a
// lock and bursts of renames.

#include "app/ArchiveFrm.h"

#include "app/ArchiveFrmFixture.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TRecordingCard;
using test::WriteCardRecording;

// Adds two helpers to the window fixture: reading a whole file as bytes and finding the window's
// listed item for a full path.
class ArchiveWindowWatch : public test::ArchiveWindowFixture {
protected:
    // Reads the file from start to end as raw bytes; a file that cannot be opened yields an empty
    // string, since the failed stream reads as end of input at once.
    static std::string ReadBytes(const fs::path& aPath) {
        std::ifstream in(aPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Linear search of the window's current table list by full path, giving null while the path is
    // not listed, so a polling predicate can call it before the row appears.
    const TFileItem* ListedItem(const std::string& aFileName) const {
        for (const auto& item : fWindow->TableList())
            if (item->FileName == aFileName) return item.get();
        return nullptr;
    }
};

// Another program copies in 16 KB pieces without a lock; a scan reads the file halfway.
TEST_F(ArchiveWindowWatch, APlainCopyEndsListedWithItsTrueLength) {
    AddArchive(fArchive);
    TArchiveForm& form = OpenWindow();
    const fs::path source = fDir / "elsewhere" / "copied.zar";
    // 150,000 samples are the 600 s the finished file must report as its EcgLength.
    WriteCardRecording(source, TRecordingCard{.RecordId = 21, .Samples = 150'000}); // 600 s
    const std::string bytes = ReadBytes(source);
    const fs::path target = fArchive / "copied.zar";
    // A raw descriptor rather than a stream, so each piece reaches the file through its own write
    // call with no user-space buffer deciding when the data appears; no lock is taken, as in a
    // plain copy.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr std::size_t cPiece = 16 * 1024;
    std::size_t written = 0;
    auto writePiece = [&] {
        // The last piece takes only what remains: for a file of 70,000 bytes with 65,536 written,
        // n is 70,000 − 65,536 = 4,464.
        const std::size_t n = std::min(cPiece, bytes.size() - written);
        ASSERT_EQ(::write(fd, bytes.data() + written, n), static_cast<ssize_t>(n));
        written += n;
    };
    // Four pieces, 64 KB, land before the first check, so the scan meets a file that is only
    // partly written.
    for (int i = 0; i < 4; ++i)
        writePiece();
    ASSERT_TRUE(PumpUntil([&] { return ListedItem(target.string()) != nullptr && !form.ScanRunning(); }));
    // The partial file must already be listed with a length under 600, which proves the scan read
    // it halfway and that the later 600 comes from a second read, not from the first.
    ASSERT_LT(ListedItem(target.string())->EcgLength, 600);
    while (written < bytes.size())
        writePiece();
    ::close(fd);
    // Once the descriptor is closed, the same row must reach the full 600 s with no scan running.
    EXPECT_TRUE(PumpUntil([&] {
        const TFileItem* item = ListedItem(target.string());
        return item != nullptr && item->EcgLength == 600 && !form.ScanRunning();
    })) << ListedItem(target.string())->EcgLength;
    // A single database row shows that the second read updated the existing row instead of adding
    // one, and its stored size is the full byte count.
    ASSERT_EQ(Records().size(), 1U);
    EXPECT_EQ(Records()[0].RecSize, static_cast<std::int64_t>(bytes.size()));
}

// A burst of renames overflows the watch's queue: the last renames of every recording are
// lost, and the catch-up scan finds the files under names the database never heard of.
TEST_F(ArchiveWindowWatch, ABurstOfRenamesKeepsEveryRecordingsRowMarkAndMessage) {
    // Reads the kernel's inotify queue limit; an unreadable file leaves 0, and any limit outside
    // 4,000 to 200,000 skips the test, since the filler below is sized from it.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    if (limit < 4'000 || limit > 200'000) GTEST_SKIP() << "inotify queue limit " << limit;
    constexpr int cFiles = 100;
    constexpr int cRenames = 10;
    auto name = [this](int aFile, int aStep) {
        return fArchive / ("f" + std::to_string(aFile) + "_" + std::to_string(aStep) + ".zar");
    };
    AddArchive(fArchive);
    for (int i = 0; i < cFiles; ++i)
        WriteCardRecording(name(i, 0), TRecordingCard{.RecordId = static_cast<std::uint64_t>(i + 1)});
    TArchiveForm& form = OpenWindow();
    ASSERT_EQ(Records().size(), static_cast<std::size_t>(cFiles));
    // Captured before any rename, so each row found afterwards can be checked as the same row and
    // not a new one.
    std::map<std::uint64_t, std::int64_t> ids; // record number -> row
    for (const TRecord& r : Records()) {
        ids[r.RecN] = r.ID;
        // Every row gets a mark and one message, both of which must still be there once the
        // renames are matched to their rows.
        ArchiveClientDB()->SetRecordImportant(r.ID, true);
        ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(r.ID, "1", "conclusion", false, "to", "from", r.RecN));
    }

    // The watch waits for the database in its first rename while the queue fills.
    ArchiveClientDB()->Atomic([&](TArchiveTables&) {
        // The first rename is done before the sleep, so the watch picks it up and blocks on the
        // database that this transaction holds, leaving the queue undrained.
        fs::rename(name(0, 0), name(0, 1));
        std::this_thread::sleep_for(200ms);
        // Each created file adds queue events; with a limit of 16,384 this creates 16,384 − 1,500
        // = 14,884 files, leaving about 1,500 places for the 1,000 renames that follow, so the
        // tail of the burst overflows.
        for (long i = 0; i < limit - cFiles * cRenames * 3 / 2; ++i) {
            const int fd = ::open((fArchive / ("n" + std::to_string(i) + ".txt")).c_str(),
                                  O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        // Steps run outer and files inner, so every file moves one name per pass and the renames
        // lost at the end are the last steps of every recording; file 0's first step is skipped
        // because it was done above.
        for (int step = 0; step < cRenames; ++step)
            for (int i = 0; i < cFiles; ++i)
                if (i != 0 || step != 0) fs::rename(name(i, step), name(i, step + 1));
    });

    // Each file ends under its tenth name; both lists are sorted so the order of listing does not
    // matter.
    std::vector<std::string> finalNames;
    for (int i = 0; i < cFiles; ++i)
        finalNames.push_back(name(i, cRenames).string());
    std::sort(finalNames.begin(), finalNames.end());
    auto settled = [&] {
        auto listed = Listed();
        std::sort(listed.begin(), listed.end());
        return listed == finalNames && !form.ScanRunning();
    };
    ASSERT_TRUE(PumpUntil(settled));
    // The check is made a second time after four change delays, so a late rescan that would undo a
    // correct listing still fails the test.
    PumpFor(4 * std::chrono::milliseconds(fOptions.ChangeDelay));
    ASSERT_TRUE(PumpUntil(settled));

    const auto records = Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(cFiles));
    int kept = 0;
    for (const TRecord& r : records) {
        // A row counts as kept only when its record number still maps to the id it had before the
        // renames; all 100 must be kept.
        kept += ids[r.RecN] == r.ID ? 1 : 0;
        EXPECT_EQ(r.Mark, 1) << r.FileName;
        EXPECT_EQ(ArchiveClientDB()->GetMessages(r.ID).size(), 1U) << r.FileName;
    }
    EXPECT_EQ(kept, cFiles);
}

// A database that fails its list query is no empty archive.
TEST_F(ArchiveWindowWatch, AListQueryThatFailsIsSaidOnceAndClearedWhenItReadsAgain) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    // Messages shown so far; the failure must add exactly one to this count.
    const std::size_t shown = fPresenter.Shown.size();
    auto renameDoctors = [](const char* aFrom, const char* aTo) {
        // The table is renamed inside a transaction, so every list query fails until it is renamed
        // back.
        ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
            t.Db().Exec(std::string("ALTER TABLE ") + aFrom + " RENAME TO " + aTo);
        });
    };
    renameDoctors("Doctor", "DoctorAway");
    form.FillTable();
    // A failed query empties the table rather than leaving the old rows on screen.
    EXPECT_TRUE(form.TableList().empty());
    // The first status panel must name both the database file and the missing table.
    const QString panel = form.StatusPanel(0)->text();
    EXPECT_TRUE(panel.contains(QString::fromStdString((fData / "ZuArchive.sqlite").string())))
        << panel.toStdString();
    EXPECT_TRUE(panel.contains("Doctor")) << panel.toStdString();
    ASSERT_EQ(fPresenter.Shown.size(), shown + 1);
    form.FillTable(); // as each keystroke in the filter does
    // The same failure met again adds no second message.
    EXPECT_EQ(fPresenter.Shown.size(), shown + 1);

    renameDoctors("DoctorAway", "Doctor");
    // Once the table is back, the row returns and the panel clears, still with no new message.
    form.FillTable();
    EXPECT_EQ(form.TableList().size(), 1U);
    EXPECT_TRUE(form.StatusPanel(0)->text().isEmpty());
    EXPECT_EQ(fPresenter.Shown.size(), shown + 1);
}

} // namespace
} // namespace kestrova
