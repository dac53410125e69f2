// Damaged recordings: every read ends in a clear error or in tags that keep their
// defaults, never in a crash, a hang or an allocation the file does not justify.

#include "ContainerGolden.h"

#include "base/MemoryStream.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Fetches the container's tag of type T through BuildTEGAs and returns its record bytes, so a
// loaded tag can be compared byte for byte with a reference or a default.
template <typename T> Bytes RecordBytes(TContainer& c) {
    return c.BuildTEGAs<T>()->RecordBytes();
}

// Record bytes of a freshly constructed T, which is what a tag must still hold when its bytes were
// never read.
template <typename T> Bytes DefaultRecordBytes() {
    return T().RecordBytes();
}

// One header tag for the truncation checks: end is where the tag's bytes finish in the golden
// recording (position plus tag size, e.g. ECG parameters 95 + 122 = 217), so any cut at or past
// end must leave the whole tag loaded.
struct HeaderTagCheck {
    const char* name;
    std::int64_t end;
    std::function<Bytes(TContainer&)> loaded;
    std::function<Bytes()> defaults;
};

// The five tags checked generically, in file order; each end is the next tag's position. The
// data-area tag (4958 to 4969) is checked through DataAreaSize instead.
const std::vector<HeaderTagCheck>& HeaderTags() {
    static const std::vector<HeaderTagCheck> tags = {
        {"ECG parameters", 217, RecordBytes<TEcgInfo>, DefaultRecordBytes<TEcgInfo>},
        {"recorder", 396, RecordBytes<TRecorderInfo>, DefaultRecordBytes<TRecorderInfo>},
        {"record data", 1281, RecordBytes<TExtendedInfo>, DefaultRecordBytes<TExtendedInfo>},
        {"patient", 4941, RecordBytes<TPatientInfo>, DefaultRecordBytes<TPatientInfo>},
        {"presence", 4958, RecordBytes<TDataPresence>, DefaultRecordBytes<TDataPresence>},
    };
    return tags;
}

// Starts and ends of the golden structures: the file header fields, the meta-seek header, its
// count and its first entry, each tag header and body, the block header, record id and items, the
// cue index, its lists and the conclusion. Each offset x is tried as x - 1, x and x + 1, clamped
// to 0..cFileSize. For example, 0 gives only 0 and 1, and 20616 gives 20615 and 20616.
// Neighbouring offsets repeat some cuts, which are then simply tested twice.
std::vector<std::int64_t> StructureBoundaries() {
    const std::int64_t b[] = {0,     4,     5,     7,     15,    22,    23,    32,    95,    102,
                              217,   224,   396,   403,   1281,  1288,  4941,  4948,  4958,  4965,
                              4969,  10240, 10247, 10249, 10256, 10268, 10287, 10296, 20480, 20487,
                              20488, 20495, 20501, 20517, 20546, 20575, 20582, 20586, 20615, 20616};
    std::vector<std::int64_t> cuts;
    for (std::int64_t x : b)
        for (std::int64_t d : {-1, 0, 1})
            if (x + d >= 0 && x + d <= golden::cFileSize) cuts.push_back(x + d);
    return cuts;
}

// Loads the golden recording after `damage` has changed its bytes.
void LoadDamaged(const std::function<void(Bytes&)>& damage, TContainer& c) {
    // A fresh copy for every call, so one case's damage never reaches the next.
    Bytes file = GoldenRecording();
    damage(file);
    TMemoryStream s(file);
    c.Load(s);
}

} // namespace

// Cuts the golden file at every boundary and checks three bands: under 4 bytes the sign error,
// under 95 a stream error, and from 95 on a load that keeps each tag complete before the cut and
// defaults the rest.
TEST(ContainerCorrupt, TruncatedAtEveryStructureBoundary) {
    const Bytes full = GoldenRecording();
    TMemoryStream fullStream(full);
    TContainer reference;
    // The intact file's tags, used as the expected value for every tag that the cut leaves whole.
    reference.Load(fullStream);

    for (const std::int64_t cut : StructureBoundaries()) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        TMemoryStream s(Bytes(full.begin(), full.begin() + cut));
        TContainer c;
        // With fewer than 4 bytes the sign cannot be read, and Load reports a corrupt sign rather
        // than a stream error, as it does for an empty file.
        if (cut < 4) {
            try {
                c.Load(s);
                ADD_FAILURE() << "no error";
            } catch (const EKestrovaError& e) {
                EXPECT_STREQ(e.what(), "File Sign Corrupted");
            }
            continue;
        }
        if (cut < 95) { // the file header or the meta-seek is incomplete
            EXPECT_THROW(c.Load(s), EStreamError);
            continue;
        }
        // From 95 on the meta-seek is whole, so Load must not throw even though the tags it points
        // to may lie past the cut.
        ASSERT_NO_THROW(c.Load(s));
        for (const HeaderTagCheck& t : HeaderTags())
            EXPECT_EQ(t.loaded(c), cut >= t.end ? t.loaded(reference) : t.defaults()) << t.name;
        const auto* clusters = c.BuildTEGAs<TClusters>();
        // The area size needs the whole 11-byte data-area tag ending at 4969; until then it stays
        // 0.
        EXPECT_EQ(clusters->DataAreaSize(), cut >= 4969 ? golden::cDataAreaSize : 0);
        EXPECT_EQ(c.BuildTEGAs<TAdditionalInfo>()->Conclusion(), cut >= 20616 ? U8(golden::cConclusion) : "");
        // Cue lists complete before the cut are kept.
        const std::size_t lists = cut >= 20575 ? 3 : cut >= 20546 ? 2 : cut >= 20517 ? 1 : 0;
        EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesCount(), lists);

        // The block is read straight from the truncated stream; on success, the assertion below
        // requires that the 7 bytes after the button item (10296 to 10303), whose zero ends the
        // run, are present.
        if (cut > 10240) {
            TMultiDataBlockHeader block;
            s.SetPosition(10240);
            try {
                block.ReadExternal(s);
            } catch (const EStreamError&) {
                continue; // the block's items run into the end of the file
            }
            EXPECT_GE(cut, 10296 + 7);
            EXPECT_EQ(block.GetCueList().size(), 3U);
        }
    }
}

// Each case damages one field of the golden file; Load must still succeed, and check shows which
// tags fell back to defaults and which still loaded.
TEST(ContainerCorrupt, DamagedTagsKeepTheirDefaults) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::function<void(TContainer&)> check;
    };
    const Case cases[] = {
        {"meta-seek entry past the end", [](Bytes& b) { put_i64le(b, 24 + 9 * 3, 1LL << 40); },
         [](TContainer& c) {
             // Offset 24 + 27 is the position of entry 3, the patient tag in the tail-last order;
             // moving it to 2^40 leaves only the patient unloaded.
             EXPECT_EQ(c.BuildTEGAs<TPatientInfo>()->Name(), "");
             EXPECT_FALSE(c.FindTag(tiPatientInfo)->Loaded());
             EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 250);
         }},
        {"meta-seek entry negative", [](Bytes& b) { put_i64le(b, 24, -95); },
         [](TContainer& c) {
             // Offset 24 is entry 0, the ECG parameters' position; a negative position drops that
             // tag while the patient still loads.
             EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 0);
             EXPECT_EQ(c.BuildTEGAs<TPatientInfo>()->Name(), U8(golden::cName));
         }},
        {"bad tag magic", [](Bytes& b) { put_u8(b, 95, 37); },
         [](TContainer& c) {
             // Byte 95 is the ECG tag's magic; any value other than 38 drops this tag alone, and
             // the recorder at 217 still loads.
             EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 0);
             EXPECT_FALSE(c.FindTag(tiEcgInfo)->Loaded());
             EXPECT_EQ(c.BuildTEGAs<TRecorderInfo>()->Model(), golden::cModel);
         }},
        {"newer tag version", [](Bytes& b) { put_u8(b, 217 + 2, 2); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TRecorderInfo>()->Model(), ""); }},
        {"tag size below its header", [](Bytes& b) { put_u32le(b, 95 + 3, 3); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 0); }},
        {"tag size far past the end", [](Bytes& b) { put_u32le(b, 95 + 3, 0xFFFFFFFF); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TEcgInfo>()->SampleRate(), 250); }},
        {"data-area size past 63 bits", [](Bytes& b) { put_u32le(b, 4965, 0x80000000); },
         [](TContainer& c) {
             // The data-area size is the tag's Size (low 32 bits) plus the u32 at 4965 (high 32
             // bits); setting the top bit there pushes the size past the signed 64-bit range, so
             // it stays 0, yet the header still counts as loaded.
             EXPECT_EQ(c.BuildTEGAs<TClusters>()->DataAreaSize(), 0);
             EXPECT_TRUE(c.HeaderIsLoad());
         }},
        {"huge cue count", [](Bytes& b) { put_u32le(b, 20488 + 9, 0xFFFFFFFF); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesCount(), 0U); }},
        {"cue count beyond its tag size", [](Bytes& b) { put_u32le(b, 20517 + 9, 2); },
         [](TContainer& c) {
             // The list at 20517 is the second one; a count of 2 needs more than its 29-byte tag
             // holds, so that list and the one after it are lost.
             auto* index = c.BuildTEGAs<TCueingData>();
             EXPECT_EQ(index->CuesCount(), 1U); // the list before the damaged one stays
             EXPECT_NE(index->CuesByType(diEcg), nullptr);
         }},
        {"cue index count past its lists", [](Bytes& b) { put_u8(b, 20487, 255); },
         [](TContainer& c) {
             // Byte 20487 is the index's list count; a count of 255 promises more lists than the
             // file has, yet the lists that are present still load.
             auto* index = c.BuildTEGAs<TCueingData>();
             ASSERT_NE(index->CuesByType(diBeat), nullptr);
             EXPECT_EQ(index->CuesByType(diBeat)->CuesList().size(), 1U);
         }},
        {"cue time past Int32", [](Bytes& b) { put_u32le(b, 20488 + 13, 0x80000000); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesCount(), 0U); }},
        {"negative cue position", [](Bytes& b) { put_i64le(b, 20488 + 21, -1); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesByType(diEcg), nullptr); }},
        {"conclusion longer than the file", [](Bytes& b) { put_u32le(b, 20582, 0x7FFFFFFF); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TAdditionalInfo>()->Conclusion(), ""); }},
        {"conclusion length past Int32", [](Bytes& b) { put_u32le(b, 20582, 0x80000000); },
         [](TContainer& c) { EXPECT_EQ(c.BuildTEGAs<TAdditionalInfo>()->Conclusion(), ""); }},
        {"zeroed header tags (a file being recorded)",
         [](Bytes& b) { std::fill(b.begin() + 95, b.begin() + 10240, std::uint8_t{0}); },
         [](TContainer& c) {
             // Zeroing 95..10239 wipes every header tag, but the meta-seek survives, so the header
             // counts as loaded and the cue index at 20480 still yields all three lists.
             for (const HeaderTagCheck& t : HeaderTags())
                 EXPECT_EQ(t.loaded(c), t.defaults()) << t.name;
             EXPECT_TRUE(c.HeaderIsLoad());
             EXPECT_FALSE(c.FindTag(tiEcgInfo)->Loaded());
             EXPECT_EQ(c.BuildTEGAs<TCueingData>()->CuesCount(), 3U);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TContainer c;
        // ASSERT stops the whole test at the first case that throws.
        ASSERT_NO_THROW(LoadDamaged(k.damage, c));
        k.check(c);
    }
}

// Damage before the header tags must raise. The messages are compared exactly, so any change to
// the text Load raises breaks these cases.
TEST(ContainerCorrupt, LoadRaisesForAForeignFileOrABrokenMetaSeek) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"wrong sign", [](Bytes& b) { b[3] = 'X'; }, "File Sign Corrupted"},
        {"empty file", [](Bytes& b) { b.clear(); }, "File Sign Corrupted"},
        {"zeroed file header", [](Bytes& b) { std::fill(b.begin(), b.begin() + 15, std::uint8_t{0}); },
         "File Sign Corrupted"},
        {"meta-seek magic", [](Bytes& b) { b[15] = 0; }, "HeaderRec.Magic <> cTagMagic 0!=38"},
        {"meta-seek version", [](Bytes& b) { b[17] = 2; }, "Current version not support"},
        {"meta-seek count past the end",
         [](Bytes& b) {
             // The file keeps only up to the meta-seek end but claims 255 entries, so reading them
             // (23 + 9 x 255 bytes) runs out of data.
             b.resize(95);
             b[22] = 255;
         },
         "Stream read error"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TContainer c;
        try {
            LoadDamaged(k.damage, c);
            ADD_FAILURE() << "no error";
        } catch (const EKestrovaError& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
}

// The button item's size field sits at 10287 + 5. A size of 10186 ends exactly at the block end,
// so all three items are kept. One byte more, or 65535, drops the button, and in every case the
// reader still finishes at 20480.
TEST(ContainerCorrupt, BlockItemRunningPastTheBlockEndsTheRun) {
    // The button item's data starts at block offset 54: 10,186 bytes reach the block end.
    for (const auto& [size, items] : {std::pair{10186, 3}, std::pair{10187, 2}, std::pair{65535, 2}}) {
        Bytes file = GoldenRecording();
        put_u16le(file, 10287 + 5, static_cast<std::uint16_t>(size));
        TMemoryStream s(file);
        TMultiDataBlockHeader block;
        int calls = 0;
        // Counts how many items the block hands to the callback, which must match the cue list it
        // builds.
        block.SetOnDataRead([&](TStream&, TCuePoint&) { ++calls; });
        s.SetPosition(10240);
        block.ReadExternal(s);
        EXPECT_EQ(calls, items) << size;
        EXPECT_EQ(block.GetCueList().size(), static_cast<std::size_t>(items)) << size;
        // However the run ends, the reader leaves the stream at the end of the block's 10240-byte
        // slot.
        EXPECT_EQ(s.GetPosition(), 20480);
    }
}

// Block-level damage must throw: the magic at 10240, the version at 10242, the ECG item's u32 time
// at 10250 with its top bit set, and a file cut at 10260 inside the ECG data.
TEST(ContainerCorrupt, BadBlocksRaise) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"block magic", [](Bytes& b) { b[10240] = 0; }},
        {"block version", [](Bytes& b) { b[10242] = 9; }},
        {"item time past Int32", [](Bytes& b) { put_u32le(b, 10250, 0x80000000); }},
        {"block cut short", [](Bytes& b) { b.resize(10260); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes file = GoldenRecording();
        k.damage(file);
        TMemoryStream s(file);
        s.SetPosition(10240);
        TMultiDataBlockHeader block;
        EXPECT_THROW(block.ReadExternal(s), EKestrovaError);
    }
}
