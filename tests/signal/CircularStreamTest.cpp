/*
 * Tests for a byte stream over a fixed-size ring that keeps only the latest Capacity bytes while
 * Position, Size and StartPos stay absolute 64-bit offsets. Writes advance Position and Size,
 * StartPos marks the oldest byte still held, and reads before it or past the overwritten window
 * throw EStreamError naming the failed condition. The helpers build runs of consecutive bytes and
 * capture the message of a failed read. The Ex variant keeps separate producer and consumer
 * cursors, swapped by SetMode.
 */
#include "signal/KV2CircularStream.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kestrova;

namespace {

Bytes Seq(std::uint8_t from, std::size_t n) {
    Bytes b(n);
    // Consecutive values starting at from, wrapping as uint8_t.
    std::iota(b.begin(), b.end(), from);
    return b;
}

// Returns the EStreamError message of a failed Read, or an empty string if Read does not throw.
std::string ReadError(TkvCircularStream& s, std::int64_t count) {
    Bytes buf(static_cast<std::size_t>(count));
    try {
        s.Read(buf.data(), count);
    } catch (const EStreamError& e) {
        return e.what();
    }
    return "";
}

// Writes positions 0..11 into a ring of 8, which then holds 4..11.
void WriteTwelve(TkvCircularStream& s) {
    s.WriteBuffer(Seq(0, 6));
    s.WriteBuffer(Seq(6, 6));
}

} // namespace

TEST(CircularStream, KeepsTheLastBytesAndFailsOverwrittenReads) {
    TkvCircularStream s(8);
    WriteTwelve(s);
    EXPECT_EQ(s.StartPos(), 4);
    EXPECT_EQ(s.Size(), 12);
    s.SetPosition(2);
    // Size 12 minus position 2 is 10, more than the capacity of 8, so the read fails.
    EXPECT_EQ(ReadError(s, 4), "TCircularStream Error (fSize - fPosition) > fCapacity");
    // Available reports 0 at an overwritten position rather than a negative count.
    EXPECT_EQ(s.Available(), 0);
    s.SetPosition(4);
    EXPECT_EQ(s.Available(), 8);
    // ReadBytes stops after the 8 held bytes although 100 were asked for.
    EXPECT_EQ(s.ReadBytes(100), Seq(4, 8));
    EXPECT_EQ(s.Read(nullptr, 5), 0); // at the end
}

TEST(CircularStream, OversizedWriteChangesNothing) {
    TkvCircularStream s(8);
    s.WriteBuffer(Seq(0, 3));
    Bytes nine(9);
    try {
        // Nine bytes exceed the capacity of 8, so the write throws before Size or Position change.
        s.Write(nine.data(), 9);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "TCircularStream Error Count > fCapacity");
    }
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 3);
}

TEST(CircularStream, WritingAfterAHoleRestartsTheHeldRange) {
    TkvCircularStream s(8);
    WriteTwelve(s);
    // Position 20 is past Size 12, leaving a gap at 12..19.
    s.SetPosition(20);
    s.WriteBuffer(Seq(50, 2));
    // The held range restarts at the write, so the gap is never readable.
    EXPECT_EQ(s.StartPos(), 20);
    EXPECT_EQ(s.Size(), 22);
    s.SetPosition(20);
    EXPECT_EQ(s.ReadBytes(8), Seq(50, 2));
}

// Writes that start before the held range must not land in the slots of newer held
// bytes: the held range restarts at the write, and reads before it fail.
TEST(CircularStream, EarlierWritesRestartTheHeldRange) {
    // Pos and Count describe the write; Start and Size are the expected held range afterwards.
    const struct {
        std::int64_t Pos;
        std::size_t Count;
        std::int64_t Start, Size;
    } cases[] = {
        {0, 2, 0, 2},  // ends before the held range (as before)
        {2, 2, 2, 4},  // ends exactly where the held range starts
        {2, 4, 2, 6},  // ends inside the held range
        {5, 3, 4, 12}, // inside the held range: overwritten in place
    };
    for (const auto& c : cases) {
        TkvCircularStream s(8);
        WriteTwelve(s);
        s.SetPosition(c.Pos);
        s.WriteBuffer(Seq(100, c.Count));
        // Streaming c.Pos labels which case failed.
        EXPECT_EQ(s.StartPos(), c.Start) << c.Pos;
        EXPECT_EQ(s.Size(), c.Size) << c.Pos;
        s.SetPosition(c.Start);
        const Bytes held = s.ReadBytes(100);
        ASSERT_EQ(held.size(), static_cast<std::size_t>(c.Size - c.Start));
        for (std::int64_t p = c.Start; p < c.Size; ++p) {
            // A held position reads 100 + (p - Pos) if the write covered it, else its original
            // value p; for case 5, positions 5..7 become 100..102 and 4 and 8..11 keep their
            // values.
            const bool written = p >= c.Pos && p < c.Pos + static_cast<std::int64_t>(c.Count);
            const auto expected =
                written ? static_cast<std::uint8_t>(100 + (p - c.Pos)) : static_cast<std::uint8_t>(p);
            EXPECT_EQ(held[static_cast<std::size_t>(p - c.Start)], expected) << c.Pos << " at " << p;
        }
    }
}

TEST(CircularStream, ReadBeforeTheRestartedRangeFails) {
    TkvCircularStream s(8);
    WriteTwelve(s);
    s.SetPosition(1);
    s.WriteBuffer(Seq(200, 2)); // restarts the held range at 1..2
    EXPECT_EQ(s.StartPos(), 1);
    s.SetPosition(0); // not overwritten by the size rule, but before the held range
    EXPECT_EQ(s.Available(), 0);
    // Size is 3 and 3 - 0 fits in 8, so the read fails on the start check instead.
    EXPECT_EQ(ReadError(s, 2), "TCircularStream Error fPosition < fStartPos");
}

TEST(CircularStream, PositionsBeyondFourGigabytes) {
    TkvCircularStream s(16);
    // An offset of 2^32 + 5 checks that positions keep working beyond 32 bits.
    const std::int64_t far = (std::int64_t{1} << 32) + 5;
    s.SetPosition(far);
    s.WriteBuffer(Seq(1, 10));
    EXPECT_EQ(s.Size(), far + 10);
    s.SetPosition(far + 4);
    // Positions far+4.. hold 5, 6, 7, because the run started at 1.
    EXPECT_EQ(s.ReadBytes(3), Seq(5, 3));
    s.SetPosition(std::numeric_limits<std::int64_t>::max() - 2);
    Bytes four(4);
    // Position plus 4 would pass the int64 maximum, so Write throws ERangeError.
    EXPECT_THROW(s.Write(four.data(), 4), ERangeError);
}

TEST(CircularStream, UnsizedOrBadCapacityFailsCleanly) {
    // A default-constructed stream has no capacity: Write, even with count 0, and Read both throw.
    TkvCircularStream s;
    Bytes b(4);
    EXPECT_THROW(s.Write(b.data(), 0), EStreamError);
    EXPECT_THROW(s.Read(b.data(), 4), EStreamError);
    EXPECT_THROW(s.SetCapacity(0), EStreamError);
    EXPECT_THROW(TkvCircularStream(-1), EStreamError);
    EXPECT_EQ(s.Available(), 0);
}

TEST(CircularStream, NegativePositionOrCountMovesNothing) {
    TkvCircularStream s(8);
    s.WriteBuffer(Seq(0, 4));
    Bytes b(4);
    // Negative counts and negative positions return 0 and leave Size at 4.
    EXPECT_EQ(s.Write(b.data(), -1), 0);
    s.SetPosition(-2);
    EXPECT_EQ(s.Write(b.data(), 2), 0);
    EXPECT_EQ(s.Read(b.data(), 2), 0);
    EXPECT_EQ(s.Size(), 4);
}

TEST(CircularStream, ClearEmptiesTheRing) {
    TkvCircularStream s(8);
    s.WriteBuffer(Seq(1, 8));
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.StartPos(), 0);
    EXPECT_EQ(s.Position(), 0);
    // Clear resets the offsets but keeps the capacity.
    EXPECT_EQ(s.Capacity(), 8);
}

TEST(CircularStreamEx, ProducerAndConsumerCursorsResume) {
    TkvCircularStreamEx s(16);
    // A new Ex stream starts in csWrite.
    EXPECT_EQ(s.Mode(), csWrite);
    s.WriteBuffer(Seq(0, 5));
    s.SetMode(csRead);
    EXPECT_EQ(s.ReadBytes(3), Seq(0, 3));
    s.SetMode(csWrite);
    s.WriteBuffer(Seq(5, 4));
    EXPECT_EQ(s.Position(), 9);
    s.SetMode(csRead);
    // Switching to csRead restores the read cursor at 3, where the last read stopped, while the
    // write cursor stays saved at 9.
    EXPECT_EQ(s.Position(), 3);
    s.SetMode(csRead); // unchanged mode: nothing moves
    // Reading resumes at 3 and ends at the 9 bytes written.
    EXPECT_EQ(s.ReadBytes(100), Seq(3, 6));
}
