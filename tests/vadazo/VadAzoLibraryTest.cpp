// The library's exported functions, called as its users call them.

#include "RecorderItems.h"

#include "base/TextCodec.h"
#include "platform/vadazo/VadAzo.h"
#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Passes the path as UTF-16; the handle returned is 0 when the file cannot be opened.
std::int32_t Open(const std::filesystem::path& aPath) {
    return OpenZarFile(LibraryPath(aPath).c_str());
}

// Zero-filled first, because GetFileInfo leaves the buffer unchanged for a handle it refuses.
TFileInfoRec InfoOf(std::int32_t aHandle) {
    Bytes rec(TFileInfoRec::cSize, 0);
    GetFileInfo(aHandle, rec.data(), static_cast<std::int32_t>(rec.size()));
    return DecodeRecord<TFileInfoRec>(rec);
}

// Binary mode, so the bytes reach the file unchanged, zeros included.
void WriteBytes(const std::filesystem::path& aPath, const std::string& aBytes) {
    std::ofstream out(aPath, std::ios::binary);
    out << aBytes;
}

// Room for the child's own work, far below what a buffer of the stated length takes.
constexpr std::size_t cChildHeadroom = std::size_t{256} << 20;

// Lets this process map at most aHeadroom bytes more than it has mapped now.
void LimitAddressSpace(std::size_t aHeadroom) {
    // The first field of /proc/self/statm is the process size in pages; multiplied by the page
    // size, it gives the bytes mapped now. Adding aHeadroom sets both the soft and the hard limit.
    // If the limit cannot be set, the process exits with code 100, so an EXPECT_EXIT expecting 0
    // fails.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + aHeadroom;
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(100);
}

} // namespace

TEST(VadAzoLibrary, WhatIsNotARecordingGetsHandle0) {
    TempDir dir;
    // Starts with the same four bytes as a recording, but 4 + 4,091 leaves it one byte under
    // 4,096.
    WriteBytes(dir / "short.zar", "BSEC" + std::string(4'091, '\0')); // 4,095 bytes
    WriteBytes(dir / "foreign.zar", std::string(20'000, 'x'));
    WriteBytes(dir / "empty.zar", "");
    // The directory itself is in the list too.
    for (const auto& path :
         {dir / "missing.zar", dir / "short.zar", dir / "foreign.zar", dir / "empty.zar", dir.Path()})
        EXPECT_EQ(Open(path), 0) << path;
    EXPECT_EQ(OpenZarFile(nullptr), 0);
    EXPECT_EQ(OpenZarFile(u""), 0);
}

TEST(VadAzoLibrary, Handle0AndClosedHandlesAreHarmless) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 1'000);
    const std::int32_t closed = Open(path);
    ASSERT_NE(closed, 0);
    CloseZarFile(closed);

    // Handle 0, a closed handle and one never issued must all behave the same.
    for (const std::int32_t h : {0, closed, 12'345}) {
        SCOPED_TRACE(h);
        // Filled with 0xAB to show the call writes nothing; below, setters return 0, getters
        // return -1, and the sample buffer keeps its 7s.
        Bytes rec(TFileInfoRec::cSize, 0xAB);
        GetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size()));
        EXPECT_EQ(rec, Bytes(TFileInfoRec::cSize, 0xAB));
        EXPECT_EQ(SetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
        std::vector<std::int16_t> buf(10, 7);
        EXPECT_EQ(GetChannelBuf(h, 0, 0, 10, buf.data(), 10), -1);
        EXPECT_EQ(GetGetElQualityBuf(h, 0, 0, 10, buf.data(), 10), -1);
        EXPECT_EQ(GetBatteryBuf(h, 0, 10, buf.data(), 10), -1);
        EXPECT_EQ(GetButtonBuf(h, 0, 10, buf.data(), 10), -1);
        EXPECT_EQ(buf, std::vector<std::int16_t>(10, 7));
        TBeat beats[2]{};
        EXPECT_EQ(GetBeatBuf(h, 0, 10, beats, 2), -1);
        EXPECT_EQ(GetConclusion(h, nullptr, 0), -1);
        const std::uint8_t text[] = {'a', 0};
        EXPECT_EQ(SetConclusion(h, text, 2), 0);
        CloseZarFile(h);
    }
    // The recording itself is untouched and opens again with a new handle.
    const std::int32_t again = Open(path);
    EXPECT_NE(again, 0);
    // The reopened file gets a handle different from the closed one.
    EXPECT_NE(again, closed);
    EXPECT_EQ(TFileInfo(InfoOf(again)).EcgChannelCount(), 3);
    CloseZarFile(again);
}

TEST(VadAzoLibrary, TheInfoRecordCarriesTheRecordingsHeader) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    {
        TBsecRecordFile f(path, rfmWrite);
        f.SetEcgLeadSystem(esMonopolar);
        f.SetReconstructionMethod(rmIiiAvDrop);
        f.SetEcgChannelCount(12);
        f.SetEcgMeasFreq(500);
        f.SetOneMillivoltValue(10'000.0F);
        f.SetCableCode(13);
        f.SetStartRecordTime(EncodeDateTime({2024, 3, 5, 14, 30, 15, 250}));
        f.SetRecordId(0x1122334455667788ULL);
        f.SetComment("Комментарий");
        f.SetRecorderModel("KV04100.70");
        f.SetRecorderSerialNo("SN-77");
        f.SetRecorderFwVersionCode(0x0102030405LL);
        f.SetRecordPriority(2);
        f.SetSenderAddress("sender@example.org");
        f.SetLocation({5.5F, 50.45, 30.52});
        f.SetStartCode(4);
        f.SetFlip(true);
        TPatientInfo& p = f.PatientInfo();
        p.SetName("Іваненко Петро");
        p.SetBirthDate(EncodeDate(1980, 2, 29));
        p.SetGender(false);
        p.SetHeight(170);
        p.SetWeight(65);
        p.SetNote("Скарги");
        p.SetIdCode("ID-1");
        p.SetAddress("Адреса");
        p.SetPhone("123");
        p.SetDoctor("Лікар");
        p.SetOrganization("Клініка");
        p.SetOrganizationAddress("вул. 1");
        p.SetOrganizationPhone("456");
        p.SetEmail("p@example.org");
        p.SetOrganizationEmail("c@example.org");
        p.SetExtra("extra");
        // The header is written before the channel data, and the file is closed before the library
        // opens it.
        f.UpdateHeader();
        std::vector<TIntArray> data(12, TIntArray(2'500, 100));
        f.AddEcgChannelData(data, 0, 2'500);
        f.Close();
    }
    // Opened for reading alongside the handle, so values the file computes, such as the millivolt
    // value and stop status, are compared with what the file reports.
    TBsecRecordFile file(path, rfmRead);
    const std::int32_t h = Open(path);
    ASSERT_NE(h, 0);
    const TFileInfo info(InfoOf(h));
    CloseZarFile(h);

    EXPECT_EQ(info.Version(), 1);
    EXPECT_EQ(info.EcgMeasFreq(), 500);
    EXPECT_EQ(info.EcgChannelCount(), 12);
    EXPECT_EQ(info.OneMillivoltValue(), file.OneMillivoltValue());
    EXPECT_EQ(info.EcgLeadSystem(), 1);
    // The index of the last sample, as the recording file's EcgLength.
    EXPECT_EQ(info.EcgLength(), 2'499);
    EXPECT_EQ(info.EcgLength(), file.EcgLength());
    EXPECT_EQ(info.StartRecordTime(), file.StartRecordTime());
    EXPECT_EQ(info.RecordId(), 0x1122334455667788ULL);
    EXPECT_EQ(info.RecordComment(), "Комментарий");
    EXPECT_EQ(info.RecorderModel(), "KV04100.70");
    EXPECT_EQ(info.RecorderSerialNo(), "SN-77");
    EXPECT_EQ(info.RecorderFwVersionCode(), 0x0102030405LL);
    EXPECT_EQ(info.CableCode(), 13);
    EXPECT_EQ(info.RecordPriority(), 2);
    EXPECT_EQ(info.SenderAddress(), "sender@example.org");
    EXPECT_EQ(info.Location(), (TLocation{5.5F, 50.45, 30.52}));
    EXPECT_EQ(info.StartCode(), 4);
    EXPECT_EQ(info.StopStatus(), file.StopStatus());
    EXPECT_EQ(info.SpecifiedDuration(), file.SpecifiedDuration());
    EXPECT_TRUE(info.Flip());
    EXPECT_EQ(info.Name(), "Іваненко Петро");
    EXPECT_EQ(info.BirthDate(), EncodeDate(1980, 2, 29));
    EXPECT_EQ(info.Gender(), 1); // female, as the patient tag stores it
    EXPECT_EQ(info.Height(), 170);
    EXPECT_EQ(info.Weight(), 65);
    const std::pair<std::string, std::string> texts[] = {{info.Note(), "Скарги"},
                                                         {info.IdCode(), "ID-1"},
                                                         {info.Address(), "Адреса"},
                                                         {info.Phone(), "123"},
                                                         {info.Doctor(), "Лікар"},
                                                         {info.Organization(), "Клініка"},
                                                         {info.OrganizationAddress(), "вул. 1"},
                                                         {info.OrganizationPhone(), "456"},
                                                         {info.Email(), "p@example.org"},
                                                         {info.OrganizationEmail(), "c@example.org"},
                                                         {info.Extra(), "extra"}};
    for (const auto& [got, expected] : texts)
        EXPECT_EQ(got, expected);
}

TEST(VadAzoLibrary, ConclusionSizeThenPartialReads) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {1, 250, esBipolar, rmDirect}, 500);
    const std::int32_t h = Open(path);
    ASSERT_NE(h, 0);
    // A null buffer of length 0 asks for the size in bytes; the size is 0 while no conclusion is
    // set.
    EXPECT_EQ(GetConclusion(h, nullptr, 0), 0); // none yet
    // Five characters come before the zero, which makes 10 bytes in UTF-16LE; SetConclusion
    // returns 1 on success.
    const Bytes text = EncodeUtf16Le(u"Норма\0tail");
    ASSERT_EQ(SetConclusion(h, text.data(), static_cast<std::int32_t>(text.size())), 1);
    EXPECT_EQ(GetConclusion(h, nullptr, 0), 10); // up to the first zero character
    std::uint8_t part[4]{};
    // Four bytes are two units, the first two letters.
    EXPECT_EQ(GetConclusion(h, part, 4), 4);
    EXPECT_EQ(DecodeUtf16Le(part), u"Но");
    CloseZarFile(h);
    // After closing, the recording file holds the conclusion up to the zero.
    EXPECT_EQ(TBsecRecordFile(path, rfmRead).Conclusion(), "Норма");
}

TEST(VadAzoLibrary, ButtonWindowsOfAtMost32767msGiveOffsets) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {1, 250, esBipolar, rmDirect}, 500);
    AddRecorderItems(path, 5,
                     ""); // presses at 1,000, 32,767, 32,768, 40,000, 65,535, 65,536, 70,000, 100,000
    const std::int32_t h = Open(path);
    ASSERT_NE(h, 0);
    std::vector<std::int16_t> buf(16, -1);
    // From 1,000 ms, the press at 40,000 would lie 39,000 ms on, past 32,767. So the million-ms
    // window gives only three offsets: 0, 31,767 and 31,768.
    ASSERT_EQ(GetButtonBuf(h, 1'000, 1'000'000, buf.data(), 16), 3);
    EXPECT_EQ(std::vector<std::int16_t>(buf.begin(), buf.begin() + 3),
              (std::vector<std::int16_t>{0, 32'767 - 1'000, 32'768 - 1'000}));
    // The window from 40,000 to 72,767 holds the presses at 40,000, 65,535, 65,536 and 70,000;
    // 100,000 and the item at 110,000 lie outside it.
    ASSERT_EQ(GetButtonBuf(h, 40'000, 32'767, buf.data(), 16), 4);
    EXPECT_EQ(std::vector<std::int16_t>(buf.begin(), buf.begin() + 4),
              (std::vector<std::int16_t>{0, 25'535, 25'536, 30'000}));
    // From 70,000 the window holds 70,000 and 100,000, but a buffer of one takes only the first.
    EXPECT_EQ(GetButtonBuf(h, 70'000, 32'767, buf.data(), 1), 1); // at most the buffer
    CloseZarFile(h);
}

TEST(VadAzoLibrary, AHugeStatedButtonBufferGivesTheSamePressesWithoutMemoryForIt) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    WriteTestRecording(path, {1, 250, esBipolar, rmDirect}, 500);
    AddRecorderItems(path, 5, "");
    const std::int32_t h = Open(path);
    ASSERT_NE(h, 0);
    std::vector<std::int16_t> expected(16, -1);
    // The reference call states the buffer's true length, 16.
    expected.resize(static_cast<std::size_t>(GetButtonBuf(h, 40'000, 32'767, expected.data(), 16)));
    ASSERT_EQ(expected.size(), 4u);

    // In a child with little address space to spare: a work buffer sized by the stated
    // length (up to 8 GiB) cannot be had there, one sized by the window can. Only four
    // presses fall in the window, so the real buffer needs no more room than that.
    EXPECT_EXIT(
        {
            LimitAddressSpace(cChildHeadroom);
            int failures = 0;
            for (const std::int32_t stated :
                 {std::int32_t{1} << 28, std::numeric_limits<std::int32_t>::max()}) {
                // EXPECT_EXIT runs this block in a child process, so the address-space limit
                // applies only there. The real buffer has 16 entries; at two bytes each, 2^28
                // stated values alone would need 512 MiB, twice the 256 << 20 bytes of headroom.
                std::vector<std::int16_t> got(16, -1);
                // A negative result is clamped to an empty vector, which then differs from the
                // four presses expected.
                got.resize(static_cast<std::size_t>(
                    std::max(GetButtonBuf(h, 40'000, 32'767, got.data(), stated), 0)));
                // Each mismatch is printed and counted, and the exit code is the count, so the
                // child passes only with zero failures.
                if (got != expected) {
                    std::fprintf(stderr, "stated %d: %zu presses\n", stated, got.size());
                    ++failures;
                }
            }
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
    // Closed in the parent, where the child's limit never applied.
    CloseZarFile(h);
}

TEST(VadAzoLibrary, HandlesServeSeveralThreadsAtOnce) {
    TempDir dir;
    const auto path = dir / "rec.zar";
    const TRecordingShape shape{3, 250, esBipolar, rmDirect};
    WriteTestRecording(path, shape, 5'000);
    const std::int32_t shared = Open(path);
    ASSERT_NE(shared, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::int16_t> buf(1'000);
            for (int round = 0; round < 20; ++round) {
                // Half the threads open their own handle each round, half share one.
                const std::int32_t own = t % 2 == 0 ? Open(path) : shared;
                // start stays below 4,000, so start + 1,000 is at most 4,999 and each read lies
                // inside the 5,000 samples.
                const std::int32_t start = (t * 517 + round * 131) % 4'000;
                const std::int32_t ch = round % shape.Channels;
                // Each read must return all 1,000 samples; every 50th sample is then checked
                // against the value the test recording holds.
                if (GetChannelBuf(own, ch, start, 1'000, buf.data(), 1'000) != 1'000) ++failures;
                for (std::int32_t i = 0; i < 1'000; i += 50)
                    if (buf[static_cast<std::size_t>(i)] != ExpectedTestSample(shape, ch, start + i))
                        ++failures;
                // Even threads close their own handle each round, while odd threads keep using the
                // shared one at the same time.
                if (own != shared) CloseZarFile(own);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    CloseZarFile(shared);
    EXPECT_EQ(failures.load(), 0);
}
