/*
 * Tests TMemoryStream and TFileStream for reads, writes, seeking, resizing and copying, and the
 * error types for files that cannot be opened or created. It also covers WriteFileAtomically,
 * which replaces a file whole and leaves no temporary file behind, even when several threads write
 * one path.
 */
#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace kestrova;
using kestrova::test::TempDir;

TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream m;
    const Bytes a{1, 2, 3, 4, 5};
    m.WriteBuffer(a);
    EXPECT_EQ(m.Size(), 5);
    m.Seek(-2, TSeekOrigin::soEnd);
    EXPECT_EQ(m.ReadBytes(10), (Bytes{4, 5}));
    m.SetPosition(8); // writing after the end fills the hole with zeros
    m.WriteBuffer(Bytes{9});
    EXPECT_EQ(m.Data(), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 9}));
    Bytes four(4);
    m.SetPosition(7);
    // Position 7 of 9 leaves 2 bytes; ReadBuffer needs all 4 and raises, whereas ReadBytes returns
    // only what is there.
    EXPECT_THROW(m.ReadBuffer(four), EStreamError);
    // SetSize truncates, and a position beyond the new end is pulled back to it.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    EXPECT_EQ(m.Data(), (Bytes{1, 2}));
    m.SetPosition(-1);
    // From a negative position Read returns 0 instead of raising.
    EXPECT_EQ(m.Read(four.data(), 4), 0);
}

TEST(FileStream, CreateWriteReopenAndCopy) {
    TempDir dir;
    const auto path = dir / "a.bin";
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer(Bytes{10, 20, 30, 40});
        f.SetSize(3);
        EXPECT_EQ(f.Size(), 3);
    }
    TFileStream r(path, fmOpenRead);
    EXPECT_EQ(r.ReadBytes(100), (Bytes{10, 20, 30}));
    TMemoryStream m;
    EXPECT_EQ(m.CopyFrom(r, 0), 3); // 0 copies the whole source from its start
    EXPECT_EQ(m.Data(), (Bytes{10, 20, 30}));
    EXPECT_THROW(r.WriteBuffer(Bytes{1}), EStreamError); // opened read-only
}

TEST(FileStream, OpenErrorsNameTheFile) {
    TempDir dir;
    try {
        TFileStream f(dir / "missing.zar", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file \""), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("missing.zar"), std::string::npos);
    }
    // Missing parent directories make fmCreate raise EFCreateError, while a directory opened for
    // reading raises EFOpenError.
    EXPECT_THROW(TFileStream(dir / "no" / "such" / "x", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError);
}

TEST(FileStream, AtomicWriteReplacesWholeOrNothing) {
    TempDir dir;
    const auto path = dir / "out.bin";
    WriteFileAtomically(path, Bytes{1, 2, 3});
    WriteFileAtomically(path, Bytes{4, 5});
    TMemoryStream m;
    m.LoadFromFile(path);
    EXPECT_EQ(m.Data(), (Bytes{4, 5}));
    EXPECT_THROW(WriteFileAtomically(dir / "missing" / "x.bin", Bytes{1}), EFCreateError);
    // Nothing but the target is left behind.
    int files = 0;
    // Only the target may be listed, so neither write left a temporary file in the directory.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(FileStream, AtomicWritersOfOnePathNeverShareATemporary) {
    TempDir dir;
    const auto path = dir / "shared.bin";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                WriteFileAtomically(path, Bytes(1'000, static_cast<std::uint8_t>(t)));
        });
    for (auto& w : writers)
        w.join();
    TMemoryStream m;
    m.LoadFromFile(path);
    // Four threads each replace the file 50 times; a full 1000 bytes, all equal to the first,
    // means one write won whole.
    ASSERT_EQ(m.Data().size(), 1'000u); // one writer's whole content, never a mix
    EXPECT_EQ(std::count(m.Data().begin(), m.Data().end(), m.Data()[0]), 1'000);
}
