/*
 * Builds a closed 300-recording archive, damages its file bytes in several ways and reopens it.
 * Every failed open must name the file and say "damaged", leave the bytes exactly as they were and
 * leave no other files in the folder. Zeroing each page in turn must either be caught on opening
 * or give the full list of 300.
 */
#include "ArchiveFixture.h"

#include <filesystem>
#include <fstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    // Reads the whole file into a string. An empty file gives "".
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& aPath, const std::string& aBytes) {
    // Truncates first, so a shorter damaged copy replaces the file completely.
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
}

class DamagedFile : public ArchiveTest {
protected:
    // An archive of 300 recordings, closed; its bytes.
    std::string ClosedArchive() {
        // One batch bracket around the 300 additions.
        Db().StartBatchUpdateDb();
        for (int i = 0; i < 300; ++i)
            AddRecording({.FileName = "/archive/r" + std::to_string(i) + ".zar",
                          .Registration = 46'000.0 + i,
                          .Patient = "Patient " + std::to_string(i % 40),
                          .Doctor = "Doctor " + std::to_string(i % 7),
                          .Organization = "Clinic",
                          .RecorderModel = "KR12",
                          .RecorderNo = "1",
                          .RecN = static_cast<std::uint64_t>(i + 1)});
        Db().EndBatchUpdateDb();
        // Releases the reference and finalises so the file is closed and complete before its bytes
        // are read.
        fClient.reset();
        FinalizeClientDB();
        return ReadBytes(FileName());
    }
    // Opens the archive on the file as it is: the error, or "" when it opened.
    std::string OpenError() {
        try {
            // Only EArchiveDbError is turned into a message. The client reference is taken only
            // after a successful open.
            InitializeClientDB(fDir.Path());
        } catch (const EArchiveDbError& e) {
            return e.what();
        }
        fClient = ArchiveClientDB();
        return {};
    }
    std::vector<std::string> LeftOver() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fDir.Path()))
            if (entry.path() != FileName()) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(DamagedFile, IsNamedAsDamagedAndLeftByteForByte) {
    const std::string intact = ClosedArchive();
    constexpr std::size_t cPage = 4096;
    // The file is expected to be a whole number of 4096-byte pages.
    ASSERT_EQ(intact.size() % cPage, 0U);
    const std::size_t pages = intact.size() / cPage;
    // More than 8 pages keeps the header, the middle and the last page, and the noise written to
    // page 3, on different pages.
    ASSERT_GT(pages, 8U);
    auto zeroPage = [&](std::size_t aPage) {
        std::string bytes = intact;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(aPage * cPage), cPage, '\0');
        return bytes;
    };
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"empty file", ""},
        {"header zeroed", zeroPage(0)},
        {"a middle page zeroed", zeroPage(pages / 2)},
        {"the last page zeroed", zeroPage(pages - 1)},
        {"cut in half", intact.substr(0, intact.size() / 2)},
        {"a page of noise",
         [&] {
             std::string bytes = intact;
             for (std::size_t i = 0; i < cPage; ++i)
                 bytes[cPage * 3 + i] = static_cast<char>((i * 151 + 7) & 0xFF);
             return bytes;
         }()},
    };
    for (const TCase& c : cases) {
        WriteBytes(FileName(), c.Bytes);
        const std::string error = OpenError();
        EXPECT_NE(error.find(FileName().string()), std::string::npos) << c.Name << ": " << error;
        EXPECT_NE(error.find("damaged"), std::string::npos) << c.Name << ": " << error;
        EXPECT_THROW(ArchiveClientDB(), EArchiveDbError) << c.Name;
        // Opening must not have rewritten or repaired the damaged bytes.
        EXPECT_TRUE(ReadBytes(FileName()) == c.Bytes) << c.Name;
        EXPECT_TRUE(LeftOver().empty()) << c.Name;
    }
}

// Whichever page is lost, the archive never opens only to fail every list query.
TEST_F(DamagedFile, EveryPageZeroedInTurnIsFoundOnOpeningOrListsAsBefore) {
    const std::string intact = ClosedArchive();
    constexpr std::size_t cPage = 4096;
    for (std::size_t page = 0; page < intact.size() / cPage; ++page) {
        std::string bytes = intact;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page * cPage), cPage, '\0');
        WriteBytes(FileName(), bytes);
        const std::string error = OpenError();
        // A failed open must say "damaged" and leave the bytes as they were. An open that succeeds
        // must list all 300 recordings.
        if (!error.empty()) {
            EXPECT_NE(error.find("damaged"), std::string::npos) << page << ": " << error;
            EXPECT_TRUE(ReadBytes(FileName()) == bytes) << page;
            continue;
        }
        const auto list = Db().GetRecordList("", "");
        ASSERT_TRUE(list.has_value()) << page;
        EXPECT_EQ(list->size(), 300U) << page;
        // Closes the client before the next page's bytes are written over the file.
        fClient.reset();
        FinalizeClientDB();
    }
    // The intact bytes must still open, so the earlier failures came from the damage and not from
    // left-over state.
    WriteBytes(FileName(), intact);
    ASSERT_EQ(OpenError(), "");
}

} // namespace
