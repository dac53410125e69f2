// The archive window against what other programs do to its folders: plain copies without a
// lock and bursts of renames.

#include "app/ArchiveFrm.h"

#include "app/ArchiveFrmFixture.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TRecordingCard;
using test::WriteCardRecording;

class ArchiveWindowWatch : public test::ArchiveWindowFixture {
protected:
    static std::string ReadBytes(const fs::path& aPath) {
        std::ifstream in(aPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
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
    WriteCardRecording(source, TRecordingCard{.RecordId = 21, .Samples = 150'000}); // 600 s
    const std::string bytes = ReadBytes(source);
    const fs::path target = fArchive / "copied.zar";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr std::size_t cPiece = 16 * 1024;
    std::size_t written = 0;
    auto writePiece = [&] {
        const std::size_t n = std::min(cPiece, bytes.size() - written);
        ASSERT_EQ(::write(fd, bytes.data() + written, n), static_cast<ssize_t>(n));
        written += n;
    };
    for (int i = 0; i < 4; ++i)
        writePiece();
    ASSERT_TRUE(PumpUntil([&] { return ListedItem(target.string()) != nullptr && !form.ScanRunning(); }));
    ASSERT_LT(ListedItem(target.string())->EcgLength, 600);
    while (written < bytes.size())
        writePiece();
    ::close(fd);
    EXPECT_TRUE(PumpUntil(
        [&] {
            const TFileItem* item = ListedItem(target.string());
            return item != nullptr && item->EcgLength == 600 && !form.ScanRunning();
        },
        20s))
        << ListedItem(target.string())->EcgLength;
    ASSERT_EQ(Records().size(), 1U);
    EXPECT_EQ(Records()[0].RecSize, static_cast<std::int64_t>(bytes.size()));
}

// A database that fails its list query is no empty archive.
TEST_F(ArchiveWindowWatch, AListQueryThatFailsIsSaidOnceAndClearedWhenItReadsAgain) {
    AddArchive(fArchive);
    WriteCardRecording(fArchive / "a.zar", TRecordingCard{1, "Ivanov"});
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 1; }));
    const std::size_t shown = fPresenter.Shown.size();
    auto renameDoctors = [](const char* aFrom, const char* aTo) {
        ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
            t.Db().Exec(std::string("ALTER TABLE ") + aFrom + " RENAME TO " + aTo);
        });
    };
    renameDoctors("Doctor", "DoctorAway");
    form.FillTable();
    EXPECT_TRUE(form.TableList().empty());
    const QString panel = form.StatusPanel(0)->text();
    EXPECT_TRUE(panel.contains(QString::fromStdString((fData / "ZuArchive.sqlite").string())))
        << panel.toStdString();
    EXPECT_TRUE(panel.contains("Doctor")) << panel.toStdString();
    ASSERT_EQ(fPresenter.Shown.size(), shown + 1);
    form.FillTable(); // as each keystroke in the filter does
    EXPECT_EQ(fPresenter.Shown.size(), shown + 1);

    renameDoctors("DoctorAway", "Doctor");
    form.FillTable();
    EXPECT_EQ(form.TableList().size(), 1U);
    EXPECT_TRUE(form.StatusPanel(0)->text().isEmpty());
    EXPECT_EQ(fPresenter.Shown.size(), shown + 1);
}

} // namespace
} // namespace kestrova
