/*
 * Unit tests for fixed-capacity ring containers: shift registers indexed newest-first from 0, a
 * circular buffer addressed by absolute insertion index, and an extended buffer whose read cursor
 * hands values to a consumer. Each test overfills a small buffer, then checks which indexes are
 * still reachable and that indexes outside the held range throw EListError.
 */
#include "signal/EcgSignal.h"
#include "signal/KV2CircularBuffer.h"
#include "signal/KV2CircularBufferD.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(ShiftRegister, KeepsTheNewestValuesNewestFirst) {
    TShiftRegister r(3);
    EXPECT_FALSE(r.IsFull());
    for (int v : {1, 2, 3, 4})
        EXPECT_EQ(r.Add(v), 0);
    EXPECT_TRUE(r.IsFull());
    EXPECT_EQ(r.GetLen(), 3);
    // Index 0 is the newest, so 4, 3, 2 remain and index 3 is out of range.
    EXPECT_EQ(r.GetItem(0), 4);
    EXPECT_EQ(r.GetItem(1), 3);
    EXPECT_EQ(r.GetItem(2), 2);
    EXPECT_FALSE(r.IsExist(3));
    EXPECT_FALSE(r.IsExist(-1));
    try {
        r.GetItem(3);
        FAIL();
    } catch (const EListError& e) {
        // slot, start and end of the ring at the time of the failure
        EXPECT_STREQ(e.what(), "List index out of bounds (0), start 1, end 0");
    }
    r.Clear();
    EXPECT_EQ(r.GetLen(), 0);
    EXPECT_THROW(r.GetItem(0), EListError);
    // Fill sets every slot, so the current length is back to the full capacity of 3.
    r.Fill(7);
    EXPECT_EQ(r.GetCurLenth(), 3);
    EXPECT_EQ(r.GetItem(2), 7);
}

TEST(ShiftRegister, RefusesAnEmptyCapacity) {
    EXPECT_THROW(TShiftRegister(0), ERangeError);
    EXPECT_THROW(TShiftRegisterD(-4), ERangeError);
}

TEST(ShiftRegisterD, HoldsDoubles) {
    TShiftRegisterD r(2);
    r.Add(0.25);
    r.Add(-1.5);
    EXPECT_DOUBLE_EQ(r.GetItem(0), -1.5);
    EXPECT_DOUBLE_EQ(r.GetItem(1), 0.25);
}

TEST(CircularBuffer, AbsoluteIndexes) {
    TCircularBuffer b(3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.Add(100 + i), i);
    // Five adds into three slots keep indexes 2..4, so indexes 0 and 1 are gone.
    EXPECT_EQ(b.StartIndex(), 2);
    EXPECT_EQ(b.EndIndex(), 4);
    EXPECT_EQ(b.GetItem(4), 104);
    EXPECT_EQ(b.GetItem(2), 102);
    // GetItemNm counts back from the newest, so 0 gives the same value as GetItem(4).
    EXPECT_EQ(b.GetItemNm(0), 104);
    EXPECT_THROW(b.GetItem(1), EListError);
    EXPECT_THROW(b.GetItem(5), EListError);
    EXPECT_FALSE(b.IsExist(5));
    b.SetItem(3, 42);
    EXPECT_EQ(b.GetItem(3), 42);
    EXPECT_EQ(b.StartIndex(), 2); // the held range does not change
    b.Clear();
    // After Clear, EndIndex is -1 and numbering restarts at 0.
    EXPECT_EQ(b.EndIndex(), -1);
    EXPECT_EQ(b.Add(1), 0);
}

TEST(CircularBufferEx, ReadCursorHandsValuesOver) {
    TCircularBufferEx<TBeat> b(2);
    b.Add(TBeat::Create(1000, 60));
    EXPECT_EQ(b.Available(), 1);
    TBeat beat{};
    // Get returns the absolute index it read and moves the read cursor to 1.
    EXPECT_EQ(b.Get(beat), 0);
    EXPECT_EQ(beat, TBeat::Create(1000, 60));
    EXPECT_EQ(b.Available(), 0);
    EXPECT_EQ(b.ReadPos(), 1);
    // Values overwritten before they were read raise instead of being served.
    for (int i = 0; i < 3; ++i)
        b.Add(TBeat::Create(2000 + i, 70));
    // Indexes 1..3 were added, so only 2 and 3 remain and the cursor at 1 points to an overwritten
    // value.
    EXPECT_THROW(b.Get(beat), EListError);
    b.SetReadPos(2);
    // Index 2 holds the beat with time 2001, because 2000 went to index 1.
    EXPECT_EQ(b.Get(beat), 2);
    EXPECT_EQ(beat.Time, 2001);
    // A read position of 2^31 is rejected with ERangeError.
    EXPECT_THROW(b.SetReadPos(std::int64_t{1} << 31), ERangeError);
    b.Clear();
    EXPECT_EQ(b.ReadPos(), 0);
    EXPECT_EQ(b.Available(), 0);
}
