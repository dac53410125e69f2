// Recorder file streams against the simulated recorder: the spans asked for, reads
// forwards and back within the ring, failures and time-outs, several streams on one
// communicator; the read cache and the two-view helper over memory streams.

#include "ProtocolFixture.h"
#include "base/Debug.h"
#include "base/Errors.h"
#include "base/MemoryStream.h"
#include "link/AsyncStream.h"
#include "link/BufferedStream.h"
#include "link/QebFileStream.h"
#include "support/WaitLimit.h"

#include <future>
#include <thread>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

// Copies count bytes starting at pos; the caller must keep the range inside data.
Bytes Slice(const Bytes& data, std::int64_t pos, std::int64_t count) {
    return Bytes(data.begin() + pos, data.begin() + pos + count);
}

// A run of file bytes, given by where it starts and how many bytes it covers.
struct TSpan {
    std::int64_t start = 0;
    std::int64_t length = 0;
    bool operator==(const TSpan&) const = default;
};

class FileStreamTest : public ProtocolFixture {
protected:
    // Every stream test talks to a recorder in zero-CRC mode that is already connected.
    void SetUp() override {
        Start({.zeroCrc = true});
        Connect();
    }

    // Adds the file to the simulator's list, keeping the files already there, and returns the info
    // a stream needs to open it.
    TRecFileInfo AddFile(const std::string& name, const Bytes& data) {
        auto files = fRec->Files();
        files.push_back({name, data});
        fRec->SetFiles(files);
        return {name, static_cast<std::int64_t>(data.size()), 0};
    }

    // The portion requests sent so far, joined into the spans they cover.
    std::vector<TSpan> Spans() const {
        std::vector<TSpan> spans;
        for (const auto& r : RequestsOfType(0xC6)) {
            // Each request carries its offset and count as little-endian 32-bit values at bytes 33
            // and 37.
            const std::int64_t start = get_u32le(r, 33), count = get_u32le(r, 37);
            // A request that starts where the last span ends extends that span, so a sequential
            // read shows up as a single span.
            if (!spans.empty() && spans.back().start + spans.back().length == start)
                spans.back().length += count;
            else
                spans.push_back({start, count});
        }
        return spans;
    }

    // Reads on another thread within a safety bound; past it the stream is aborted so the
    // test fails instead of hanging. Returns the bytes read or the exception's text.
    static std::variant<Bytes, std::string> ReadAt(TQebFileStream& stream, std::int64_t pos,
                                                   std::int64_t count) {
        auto result = std::async(std::launch::async, [&]() -> std::variant<Bytes, std::string> {
            try {
                // A negative count gets an empty buffer, but the stream is still called with that
                // count.
                Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
                stream.Seek(pos, TSeekOrigin::soBeginning);
                // The buffer is cut down to the length that Read returned.
                out.resize(static_cast<std::size_t>(stream.Read(out.data(), count)));
                return out;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        // The read is expected to end once the stream is aborted, so get() does not block for
        // ever.
        if (result.wait_for(cWaitLimit) != std::future_status::ready) {
            stream.Abort();
            ADD_FAILURE() << "the read did not end";
        }
        return result.get();
    }
};

TEST_F(FileStreamTest, SpansAreAlignedTo32KiBAndEndAtTheFile) {
    struct TCase {
        std::int64_t size, pos, count;
        TSpan span;
    };
    // Spans are aligned to 32768 bytes. A read at 40000 falls in [32768, 65536). Near the end of a
    // 50000-byte file the span is cut to 50000 - 32768 = 17232 bytes. A 61440-byte read from 0
    // covers two aligned pieces.
    const TCase cases[] = {
        {1000000, 40000, 100, {32768, 32768}}, // the span around a small read
        {50000, 49990, 10, {32768, 17232}},    // not past the end of the file
        {1000000, 0, 61440, {0, 65536}},       // a block read in order: one request of 64 KiB
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pos);
        const Bytes data = Pattern(static_cast<std::size_t>(c.size), static_cast<std::uint32_t>(++n));
        TQebFileStream stream(fCom.get(), AddFile("S" + std::to_string(n) + ".ZAR", data));
        const std::size_t before = Spans().size();
        const auto got = ReadAt(stream, c.pos, c.count);
        ASSERT_EQ(std::get<Bytes>(got), Slice(data, c.pos, c.count));
        const auto spans = Spans();
        // Each read must add exactly one new span.
        ASSERT_EQ(spans.size(), before + 1);
        EXPECT_EQ(spans.back(), c.span);
        // After a read, the position is just past the bytes read.
        EXPECT_EQ(stream.Position(), c.pos + c.count);
    }
}

TEST_F(FileStreamTest, ReadsGoForwardsAndBackWithinTheRingAndRefetchWhatItLost) {
    const Bytes data = Pattern(5000000, 3);
    TQebFileStream stream(fCom.get(), AddFile("LONG.ZAR", data));
    // Reads the 5,000,000-byte file in 61440-byte blocks; the last block is shorter.
    for (std::int64_t pos = 0; pos < 5000000; pos += 61440) {
        const std::int64_t count = std::min<std::int64_t>(61440, 5000000 - pos);
        ASSERT_EQ(std::get<Bytes>(ReadAt(stream, pos, count)), Slice(data, pos, count)) << pos;
    }
    EXPECT_EQ(Spans(), (std::vector<TSpan>{{0, 5000000}})); // one request per block, in order
    // The ring holds the last cRingCapacity bytes read, so oldest is the first byte still held.
    // Available counts the bytes held from a position and gives 0 one byte before oldest.
    const std::int64_t oldest = 5000000 - TQebFileStream::cRingCapacity;
    EXPECT_EQ(stream.Available(oldest), TQebFileStream::cRingCapacity);
    EXPECT_EQ(stream.Available(oldest - 1), 0);

    // Back within the ring: no request.
    const std::size_t sent = RequestsOfType(0xC6).size();
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, oldest + 10, 100000)), Slice(data, oldest + 10, 100000));
    EXPECT_EQ(RequestsOfType(0xC6).size(), sent);

    // Just before the oldest byte: the span's first portion starts before the held range
    // and ends inside it, so the ring restarts there, and reading goes on from it.
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, oldest - 100, 1000)), Slice(data, oldest - 100, 1000));
    // Reading on from there must keep working after the ring has restarted.
    for (std::int64_t pos = oldest + 900; pos < oldest + 400000; pos += 61440)
        ASSERT_EQ(std::get<Bytes>(ReadAt(stream, pos, 61440)), Slice(data, pos, 61440)) << pos;
    // The file's start dropped out of the ring long ago and must be fetched again.
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, 0, 61440)), Slice(data, 0, 61440));
}

TEST_F(FileStreamTest, CopiesInBlockReadsAreByteIdentical) {
    fRec->ScriptPortionSizes({99, 5000, 1}); // short portions: the next starts where each ended
    int n = 0;
    // Sizes at and just past the 32768 and 61440 boundaries, plus large files, check that the copy
    // loses and repeats no bytes.
    for (const std::size_t size : {std::size_t{1}, std::size_t{32768}, std::size_t{61440}, std::size_t{65537},
                                   std::size_t{1000003}, std::size_t{3400000}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size, static_cast<std::uint32_t>(100 + size));
        TQebFileStream stream(fCom.get(), AddFile("C" + std::to_string(++n) + ".ZAR", data));
        Bytes copy;
        for (;;) {
            auto block = std::get<Bytes>(ReadAt(stream, stream.Position(), 61440));
            // An empty block marks the end of the file.
            if (block.empty()) break;
            copy.insert(copy.end(), block.begin(), block.end());
        }
        EXPECT_TRUE(copy == data);
    }
}

TEST_F(FileStreamTest, AReadLongerThanTheRingIsServedInPieces) {
    const Bytes data = Pattern(4000000, 5);
    TQebFileStream stream(fCom.get(), AddFile("HUGE.ZAR", data));
    // A single read of 3,999,990 bytes is longer than the ring, yet must come back whole.
    const auto got = ReadAt(stream, 10, 3999990);
    // If the read failed, its message is printed.
    ASSERT_TRUE(std::holds_alternative<Bytes>(got)) << std::get<std::string>(got);
    EXPECT_TRUE(std::get<Bytes>(got) == Slice(data, 10, 3999990));
}

TEST_F(FileStreamTest, NothingIsAskedForOutsideTheFile) {
    TQebFileStream stream(fCom.get(), AddFile("A.ZAR", Pattern(1000, 6)));
    // Positions before the start, at the end and past the end all give empty reads.
    for (const std::int64_t pos : {std::int64_t{-5}, std::int64_t{1000}, std::int64_t{5000}})
        EXPECT_TRUE(std::get<Bytes>(ReadAt(stream, pos, 10)).empty()) << pos;
    EXPECT_TRUE(std::get<Bytes>(ReadAt(stream, 0, 0)).empty());
    // A read that crosses the end is cut to the 10 bytes that are left.
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, 990, 100)).size(), 10u);
    // Only the read at 990 sent a request.
    EXPECT_EQ(Spans().size(), 1u);
    const std::uint8_t byte = 1;
    // The stream does not write; Write returns 0.
    EXPECT_EQ(stream.Write(&byte, 1), 0);
}

TEST_F(FileStreamTest, AFailedReadRaisesAndTheNextStartsClear) {
    const Bytes data = Pattern(100000, 7);
    TQebFileStream stream(fCom.get(), AddFile("A.ZAR", data));
    ScriptLostReplies({true}); // the recorder answers nothing to the first portion
    // The lost reply shows up as the read's exception text.
    EXPECT_EQ(std::get<std::string>(ReadAt(stream, 0, 100)), "Error Read abort");
    // The same read then succeeds, so the failure left nothing behind.
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, 0, 100)), Slice(data, 0, 100));
}

TEST_F(FileStreamTest, AReadWhoseRequestIsNeverAnsweredEndsAfterTheTimeOut) {
    const Bytes data = Pattern(100000, 8);
    TQebFileStream stream(fCom.get(), AddFile("A.ZAR", data));
    stream.SetReadTimeOut(100ms); // the reply itself would take the communicator's 3 s
    // The port holds replies until they are released, so the read can only end through its own
    // time-out.
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    EXPECT_EQ(std::get<std::string>(ReadAt(stream, 0, 100)), "Error Read abort");
    fPort->ReleaseHeld();
    // nullopt removes the stream's own limit again.
    stream.SetReadTimeOut(std::nullopt);
    // After the release, a read elsewhere in the file works.
    EXPECT_EQ(std::get<Bytes>(ReadAt(stream, 40000, 100)), Slice(data, 40000, 100));
}

TEST_F(FileStreamTest, APortionModeEndedByAnExceptionEndsTheRead) {
    TQebFileStream stream(fCom.get(), AddFile("A.ZAR", Pattern(100000, 9)));
    stream.SetReadTimeOut(std::chrono::hours(1)); // only the failure can end the wait
    fPort->Close();                               // sending now raises inside the mode
    // The closed port makes the mode fail, and that failure ends the read.
    EXPECT_EQ(std::get<std::string>(ReadAt(stream, 0, 100)), "Error Read abort");
}

TEST_F(FileStreamTest, RequestsStillQueuedWhenTheCommunicatorGoesEndTheirReads) {
    TQebFileStream stream(fCom.get(), AddFile("A.ZAR", Pattern(100000, 10)));
    stream.SetReadTimeOut(std::chrono::hours(1));
    std::mutex lock;
    bool queued = false;
    // Puts the previous debug sink back when the test ends, even when it fails.
    struct TSinkScope {
        TDebugSink previous;
        ~TSinkScope() { SetDebugSink(previous); }
    } sink{SetDebugSink([&](std::string_view line) {
        std::lock_guard guard(lock);
        // A debug line ending in " R 0/32768" shows that the stream's portion request has been
        // queued.
        queued = queued || line.ends_with(" R 0/32768");
    })};
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    fCom->GetFilePortion("A.ZAR", 0, 10); // holds the worker, so the stream's request waits
    auto read = std::async(std::launch::async, [&] { return ReadAt(stream, 0, 100); });
    // Waits until the stream's request is queued and the first exchange is being held.
    ASSERT_TRUE(Until([&] {
        std::lock_guard guard(lock);
        return queued && fPort->Holding();
    }));
    fCom.reset(); // ends the held exchange; the stream's request never runs
    EXPECT_EQ(std::get<std::string>(read.get()), "Error Read abort");
}

TEST_F(FileStreamTest, EachStreamGetsOnlyItsOwnFileAndUnhooksOnlyItself) {
    const Bytes a = Pattern(300000, 11), b = Pattern(300000, 12);
    TQebFileStream streamA(fCom.get(), AddFile("A.ZAR", a));
    // B lives on the heap so it can be destroyed in the middle of the test.
    auto streamB = std::make_unique<TQebFileStream>(fCom.get(), AddFile("B.ZAR", b));
    auto readA = std::async(std::launch::async, [&] {
        Bytes copy;
        for (std::int64_t pos = 0; pos < 300000; pos += 61440) {
            auto block = std::get<Bytes>(ReadAt(streamA, pos, 61440));
            copy.insert(copy.end(), block.begin(), block.end());
        }
        return copy;
    });
    Bytes copyB;
    // B reads only its first three blocks (0, 61440 and 122880, 184320 bytes in all).
    for (std::int64_t pos = 0; pos < 150000; pos += 61440) {
        auto block = std::get<Bytes>(ReadAt(*streamB, pos, 61440));
        copyB.insert(copyB.end(), block.begin(), block.end());
    }
    streamB.reset(); // while A may still be reading
    EXPECT_TRUE(readA.get() == a);
    // copyB is compared over its own length.
    EXPECT_TRUE(copyB == Slice(b, 0, static_cast<std::int64_t>(copyB.size())));
    // With B gone, A still reads both at the end and again at the start.
    EXPECT_EQ(std::get<Bytes>(ReadAt(streamA, 299000, 1000)), Slice(a, 299000, 1000));
    EXPECT_EQ(std::get<Bytes>(ReadAt(streamA, 0, 100)), Slice(a, 0, 100));
}

// ---- The read cache ------------------------------------------------------------------

// A memory stream that counts the reads it serves.
class TCountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Records each requested count, then reads as usual.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        fReads.push_back(count);
        return TMemoryStream::Read(buffer, count);
    }
    std::vector<std::int64_t> fReads;
};

TEST(BufferedStreamTest, ShortReadsComeFromTheBufferLongOnesStraightFromTheSource) {
    const Bytes data = Pattern(50000, 20);
    TCountingStream source(data);
    TBufferedStream stream(source);
    Bytes out(20000);
    ASSERT_EQ(stream.Read(out.data(), 100), 100);
    ASSERT_EQ(stream.Read(out.data() + 100, 200), 200);
    // The two short reads share a single 10240-byte fill from the source.
    EXPECT_EQ(source.fReads, (std::vector<std::int64_t>{10240}));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), Slice(data, 0, 300));

    ASSERT_EQ(stream.Read(out.data(), 20000), 20000); // longer than the buffer
    // A read longer than the buffer goes to the source as one call of exactly that size.
    EXPECT_EQ(source.fReads.back(), 20000);
    EXPECT_EQ(out, Slice(data, 300, 20000));
    EXPECT_EQ(stream.Position(), 20300);

    // Seeking -5 from the end leaves 5 bytes to read.
    stream.Seek(-5, TSeekOrigin::soEnd);
    EXPECT_EQ(stream.Read(out.data(), 100), 5); // the end of the source
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Slice(data, 49995, 5));

    // A smaller buffer makes the next fill 1000 bytes.
    stream.SetReadBufferSize(1000);
    EXPECT_EQ(stream.ReadBufferSize(), 1000);
    stream.Seek(0, TSeekOrigin::soBeginning);
    ASSERT_EQ(stream.Read(out.data(), 1000), 1000);
    EXPECT_EQ(source.fReads.back(), 1000);
}

// Overwrites bytes that are already buffered; reading them back must return the new bytes, not the
// buffer's old ones.
TEST(BufferedStreamTest, AReadAfterAWriteSeesTheWrittenBytes) {
    TMemoryStream source(Pattern(1000, 21));
    TBufferedStream stream(source);
    Bytes out(10);
    stream.Read(out.data(), 10);
    const Bytes written(10, 0xEE);
    stream.Seek(0, TSeekOrigin::soBeginning);
    EXPECT_EQ(stream.Write(written.data(), 10), 10);
    EXPECT_EQ(stream.Position(), 10);
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.Read(out.data(), 10);
    EXPECT_EQ(out, written);
}

// ---- The two-view helper -------------------------------------------------------------

TEST(AsyncStreamTest, EachViewKeepsItsOwnPosition) {
    TMemoryStream source;
    // The write and read views share one source but keep separate positions.
    TAsyncStreamHelper helper(source);
    const Bytes data = Pattern(300, 22);
    helper.WriteStream().WriteBuffer(data.data(), 200);
    Bytes out(50);
    helper.ReadStream().ReadBuffer(out.data(), 50);
    EXPECT_EQ(out, Slice(data, 0, 50));
    helper.WriteStream().WriteBuffer(data.data() + 200, 100);
    helper.ReadStream().ReadBuffer(out.data(), 50);
    EXPECT_EQ(out, Slice(data, 50, 50));
    EXPECT_EQ(helper.WriteStream().Position(), 300);
    EXPECT_EQ(helper.ReadStream().Position(), 100);
    EXPECT_EQ(helper.ReadStream().Size(), 300);
    // Seek returns the new position: 300 - 10 = 290.
    EXPECT_EQ(helper.ReadStream().Seek(-10, TSeekOrigin::soEnd), 290);
    EXPECT_FALSE(helper.Aborted());
    helper.Abort();
    EXPECT_TRUE(helper.Aborted());
}

TEST(AsyncStreamTest, AReaderFollowsAWriterOnAnotherThread) {
    TMemoryStream source;
    TAsyncStreamHelper helper(source);
    const Bytes data = Pattern(200000, 23);
    std::thread writer([&] {
        for (std::size_t at = 0; at < data.size(); at += 1000)
            helper.WriteStream().WriteBuffer(data.data() + at, 1000);
    });
    Bytes copy;
    Bytes block(4096);
    while (copy.size() < data.size()) {
        // Spins until the writer has added bytes beyond what has been copied, because Size follows
        // the writer's progress.
        if (helper.ReadStream().Size() <= static_cast<std::int64_t>(copy.size())) continue;
        // n is what Read returned, at most 4096 bytes.
        const auto n = helper.ReadStream().Read(block.data(), 4096);
        copy.insert(copy.end(), block.begin(), block.begin() + n);
    }
    writer.join();
    EXPECT_TRUE(copy == data);
}

} // namespace
} // namespace kestrova::test
