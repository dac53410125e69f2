// The queued stream writer: order, the bounded queue, errors carried back to the caller
// and a thread that is always joined. Items are byte blocks written as they are.

#include "base/QueuedStreamWriter.h"
#include "base/Errors.h"
#include "base/MemoryStream.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using test::cWaitLimit;

using namespace std::chrono_literals;

using TWriter = TQueuedStreamWriter<Bytes>;

TWriter::TEncode Plain() {
    return [](const Bytes& aItem, Bytes& aOut) { aOut.insert(aOut.end(), aItem.begin(), aItem.end()); };
}

// A memory stream that fails its write number FailAt (from 1) and can hold writes until
// released.
class TScriptedStream : public TMemoryStream {
public:
    std::int32_t FailAt = 0;
    bool Hold = false;

    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override {
        std::unique_lock lock(fLock);
        ++fWrites;
        fChanged.notify_all();
        fChanged.wait(lock, [&] { return !Hold; });
        if (fWrites == FailAt) throw EStreamError("Stream write error");
        lock.unlock();
        return TMemoryStream::Write(aBuffer, aCount);
    }
    void Release() {
        std::lock_guard lock(fLock);
        Hold = false;
        fChanged.notify_all();
    }
    bool WaitWrites(std::int32_t aCount) {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, cWaitLimit, [&] { return fWrites >= aCount; });
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::int32_t fWrites = 0;
};

// Each write is followed by the written-hook, on the writer's thread, with the item's
// bytes already in the stream.
TEST(QueuedStreamWriter, WritesEveryBlockInOrder) {
    TMemoryStream stream;
    std::vector<std::size_t> sizesAfterWrites;
    TWriter writer(stream, 2, Plain(), [&] { sizesAfterWrites.push_back(stream.Data().size()); });
    Bytes expected;
    std::vector<std::size_t> expectedSizes;
    for (std::uint8_t b = 0; b < 100; ++b) {
        Bytes block = writer.SpareItem();
        block.assign(static_cast<std::size_t>(b % 7 + 1), b);
        expected.insert(expected.end(), block.begin(), block.end());
        expectedSizes.push_back(expected.size());
        writer.Write(std::move(block), 1);
    }
    writer.Finish();
    EXPECT_EQ(writer.UnitsWritten(), 100);
    EXPECT_EQ(stream.Data(), expected);
    EXPECT_EQ(sizesAfterWrites, expectedSizes);
    EXPECT_THROW(writer.Write({1}, 1), EKestrovaError); // finished
}

// Items are encoded on the writer's thread; an encoding error stops the writing as a
// write error does.
TEST(QueuedStreamWriter, EncodesEachItem) {
    TMemoryStream stream;
    TQueuedStreamWriter<std::int32_t> writer(stream, 3, [](const std::int32_t& aItem, Bytes& aOut) {
        if (aItem < 0) throw ERangeError("Range check error");
        aOut.push_back(static_cast<std::uint8_t>(aItem));
        aOut.push_back(static_cast<std::uint8_t>(aItem * 2));
    });
    writer.Write(1, 1);
    writer.Write(2, 1);
    writer.Finish();
    EXPECT_EQ(stream.Data(), (Bytes{1, 2, 2, 4}));
    TMemoryStream other;
    TQueuedStreamWriter<std::int32_t> failing(other, 3, [](const std::int32_t& aItem, Bytes&) {
        if (aItem < 0) throw ERangeError("Range check error");
    });
    failing.Write(-1, 1);
    EXPECT_THROW(failing.Finish(), ERangeError);
    EXPECT_EQ(failing.UnitsWritten(), 0);
}

// A full queue holds the caller back until the stream takes a block.
TEST(QueuedStreamWriter, AFullQueueWaitsForTheStream) {
    TScriptedStream stream;
    stream.Hold = true;
    TWriter writer(stream, 2, Plain());
    writer.Write({1}, 1);
    ASSERT_TRUE(stream.WaitWrites(1)); // the first block is being written
    writer.Write({2}, 1);
    writer.Write({3}, 1);
    std::atomic<bool> queued{false};
    std::thread caller([&] {
        writer.Write({4}, 1);
        queued = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(queued);
    stream.Release();
    caller.join();
    writer.Finish();
    EXPECT_EQ(stream.Data(), (Bytes{1, 2, 3, 4}));
}

// A write error reaches the caller; what was queued after it is dropped, and only the
// blocks written whole count.
TEST(QueuedStreamWriter, AWriteErrorReachesTheCaller) {
    TScriptedStream stream;
    stream.FailAt = 2;
    TWriter writer(stream, 1, Plain());
    writer.Write({1, 1}, 10);
    writer.Write({2}, 10);
    ASSERT_TRUE(stream.WaitWrites(2));
    // Raised by the next Write once the writer has seen it, and by Finish in any case.
    const auto raisedBy = [&](const std::function<void()>& aCall) {
        for (int i = 0; i < 500; ++i) {
            try {
                aCall();
            } catch (const EStreamError&) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    EXPECT_TRUE(raisedBy([&] { writer.Write({3}, 10); }));
    EXPECT_THROW(writer.Finish(), EStreamError);
    EXPECT_THROW(writer.Finish(), EStreamError);
    EXPECT_EQ(writer.UnitsWritten(), 10);
    EXPECT_EQ(stream.Data(), (Bytes{1, 1}));
}

// Destroyed without Finish: the queued blocks are written and the thread is joined.
TEST(QueuedStreamWriter, DestructionWritesWhatIsQueued) {
    TMemoryStream stream;
    {
        TWriter writer(stream, 8, Plain());
        for (std::uint8_t b = 0; b < 8; ++b)
            writer.Write({b}, 1);
    }
    EXPECT_EQ(stream.Data().size(), 8U);
}

} // namespace
} // namespace kestrova
