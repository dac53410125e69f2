// The USB binding, port and discovery over the fake library: recorders listed and listed
// again, ports opened, read, written, unplugged and closed, the communicator and a file
// stream end to end; the run-time loading of the fake shared object, of one that lacks an
// entry point, and of the system's library (no bus here).

#include "link/LibUsbPortDiscovery.h"
#include "link/QebCom.h"
#include "link/QebFileStream.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/DebugLines.h"
#include "support/FakeLibUsb.h"
#include "support/TestDispatcher.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

using namespace std::chrono_literals;

// Address and name of one listed port, compared member by member through the defaulted operator==,
// so a whole list can be checked with one EXPECT_EQ.
struct TListed {
    std::string address, name;
    bool operator==(const TListed&) const = default;
};

// Keeps each port's address and name in the order the discovery reported them; the ports
// themselves stay in aPorts.
std::vector<TListed> Listed(const TPortList& aPorts) {
    std::vector<TListed> out;
    for (const auto& port : aPorts)
        out.push_back({port->GetAddress(), port->GetName()});
    return out;
}

// i*131 alone repeats every 256 bytes, and the i/977 term adds one more every 977 bytes, so later
// stretches differ from earlier ones. For example, i = 0, 1, 2 give 0, 131 and 6 (262 & 0xFF), and
// i = 977 gives (127,987 + 1) & 0xFF = 244.
Bytes Pattern(std::size_t aSize) {
    Bytes b(aSize);
    for (std::size_t i = 0; i < aSize; ++i)
        b[i] = static_cast<std::uint8_t>((i * 131 + i / 977) & 0xFF);
    return b;
}

// Members are destroyed in reverse order of declaration: the reported lists, with any ports still
// in them, go first, then the sim ports and recorders, then fLib and fFake, with the dispatcher
// last.
class UsbTest : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    TFakeLibUsb fFake;
    // Built on the fake's function table rather than a loaded library, so discovery and ports here
    // call into the fake; constructing it counts as one init call, as the loading test checks.
    TLibUsb fLib{TFakeLibUsb::Table()};
    std::vector<std::unique_ptr<TSimRecorder>> fRecs;
    std::vector<std::unique_ptr<TSimPort>> fSimPorts; // stopped before the fake goes
    std::vector<TPortList> fReports;                  // every list reported, in order

    // The destructor body runs before any member is destroyed, so every sim port stops while the
    // recorders, the fake and the dispatcher still exist.
    ~UsbTest() override {
        for (auto& port : fSimPorts)
            port->Stop();
    }

    // A recorder on the fake bus, answering over its bulk endpoints.
    TSimRecorder& PlugRecorder(const std::string& aFile, std::optional<std::string> aName) {
        // A recorder and its sim port share an index in fRecs and fSimPorts. The fake device keeps
        // only a raw pointer to the sim port, which fSimPorts owns for the fixture's life. The
        // returned reference stays valid when the vectors grow, since only the unique_ptrs move.
        fRecs.push_back(std::make_unique<TSimRecorder>(TSimRecorderOptions{.zeroCrc = true}));
        fSimPorts.push_back(std::make_unique<TSimPort>(fDispatcher, TSimPortOptions{.zeroCrc = true}));
        fRecs.back()->Attach(*fSimPorts.back());
        fFake.Plug({.file = aFile, .productName = std::move(aName), .port = fSimPorts.back().get()});
        return *fRecs.back();
    }

    // Each list the discovery reports is appended to fReports, so its ports outlive the discovery.
    // Tests that expect changes to be noticed pass a few milliseconds instead of the one-hour
    // default.
    std::unique_ptr<TLibUsbPortDiscovery> NewDiscovery(std::chrono::milliseconds aPoll = 1h) {
        auto discovery = std::make_unique<TLibUsbPortDiscovery>(fDispatcher, fLib);
        discovery->SetPollInterval(aPoll);
        discovery->SetOnComplete(
            [this](TBasePortDicovery&, TPortList aPorts) { fReports.push_back(std::move(aPorts)); });
        return discovery;
    }

    // The lists a search over aLib reports before Discovery returns.
    std::vector<std::vector<TListed>> FirstLists(TLibUsb& aLib) {
        // The reported ports are reduced to address and name and dropped, so only what was listed
        // is kept.
        TLibUsbPortDiscovery discovery(fDispatcher, aLib);
        discovery.SetPollInterval(1h);
        std::vector<std::vector<TListed>> lists;
        discovery.SetOnComplete(
            [&](TBasePortDicovery&, TPortList aPorts) { lists.push_back(Listed(aPorts)); });
        discovery.Discovery(false);
        return lists;
    }

    // Runs one search and moves the first port of the last report out, leaving an empty slot in
    // fReports. Returns nullptr when nothing was reported or the last report was empty.
    std::unique_ptr<TBasePort> FirstPort() {
        auto discovery = NewDiscovery();
        discovery->Discovery(false);
        if (fReports.empty() || fReports.back().empty()) return nullptr;
        return std::move(fReports.back().front());
    }
};

TEST_F(UsbTest, TheFirstListNamesEachRecorderByItsProductStringOrItsIndex) {
    struct TCase {
        const char* what;
        std::vector<TFakeUsbDevice> devices;
        std::vector<TListed> listed;
    };
    // Addresses join bus and file as \bus\file, with bus 001 for a device plugged without one.
    // Spaces around a product string are trimmed. A device without a product string is named Dev
    // plus its index in the list, so the second device becomes Dev1. A device with a foreign
    // product id is left out and not counted, so the device after it is Dev0.
    const std::vector<TCase> cases = {
        {"none", {}, {}},
        {"one", {{.file = "004", .productName = "Kestrel 60"}}, {{"\\001\\004", "Kestrel 60"}}},
        {"two, one without a product string",
         {{.file = "004", .productName = " Kestrel 60 "}, {.bus = "002", .file = "007"}},
         {{"\\001\\004", "Kestrel 60"}, {"\\002\\007", "Dev1"}}},
        {"a foreign product id",
         {{.file = "003", .product = 0x1234, .productName = "Other"}, {.file = "005"}},
         {{"\\001\\005", "Dev0"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeLibUsb fake;
        TLibUsb lib{TFakeLibUsb::Table()};
        for (const auto& device : c.devices)
            fake.Plug(device);
        // Exactly one list is expected per case, the "none" case included: the first search
        // reports even when it finds nothing.
        EXPECT_EQ(FirstLists(lib), std::vector<std::vector<TListed>>{c.listed});
        EXPECT_EQ(fake.OpenHandles(), 0u); // the product strings were read and let go
    }
}

TEST_F(UsbTest, ChangesAreListedAgainOnTheMainThreadUntilCancelled) {
    fFake.Plug({.file = "004", .productName = "A"});
    auto discovery = NewDiscovery(5ms);
    discovery->Discovery(false);
    discovery->Discovery(false); // again: still one watcher
    // Each Discovery call delivers one report before it returns.
    ASSERT_EQ(fReports.size(), 2u);
    ASSERT_TRUE(discovery->Watching());

    fFake.Plug({.file = "005", .productName = "B"});
    // Changes reach fReports only when the dispatcher queue is pumped on this thread, so PumpUntil
    // runs it until the third report arrives.
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fReports.size() == 3; }));
    EXPECT_EQ(Listed(fReports[2]), (std::vector<TListed>{{"\\001\\004", "A"}, {"\\001\\005", "B"}}));

    fFake.Unplug("004");
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fReports.size() == 4; }));
    EXPECT_EQ(Listed(fReports[3]), (std::vector<TListed>{{"\\001\\005", "B"}}));

    // Unplugging the last one lists again but reports nothing.
    fFake.Unplug("005");
    // WaitPending returning true shows that the relist after the unplug was queued. Running it
    // leaves the count at four, so this empty relist is not reported, unlike the empty first list
    // of a search.
    ASSERT_TRUE(fDispatcher.WaitPending());
    fDispatcher.Pump();
    EXPECT_EQ(fReports.size(), 4u);

    discovery->CancelDiscovery();
    EXPECT_FALSE(discovery->Watching());
    fFake.Plug({.file = "006", .productName = "C"});
    // With the watcher cancelled, a plug queues nothing within 50 ms.
    EXPECT_FALSE(fDispatcher.WaitPending(50ms));
    EXPECT_EQ(fReports.size(), 4u);

    discovery->Discovery(false); // a new search after the cancel watches again
    EXPECT_TRUE(discovery->Watching());
    // Only 006 is listed, since 004 and 005 were unplugged before the cancel.
    EXPECT_EQ(Listed(fReports.back()), (std::vector<TListed>{{"\\001\\006", "C"}}));
    discovery.reset(); // cancels the watcher and what it may have queued
    fDispatcher.Pump();
}

TEST_F(UsbTest, ATargetedSearchHandsOverItsPortAndStopsWatching) {
    fFake.Plug({.file = "004", .productName = "A"});
    fFake.Plug({.file = "005", .productName = "B"});
    TLibUsbPortDiscovery discovery(fDispatcher, fLib);
    discovery.SetPollInterval(5ms);
    std::unique_ptr<TBasePort> found;
    discovery.SetOnPortComplete(
        [&](TBasePortDicovery&, std::unique_ptr<TBasePort> aPort) { found = std::move(aPort); });
    // A search for one address hands the matching port to the port callback before returning and
    // leaves no watcher, even with a 5 ms poll interval.
    discovery.Discovery("\\001\\005", false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetName(), "B");
    EXPECT_FALSE(discovery.Watching());
}

TEST_F(UsbTest, ARecorderServesTheCommunicatorAndAFileStreamEndToEnd) {
    TSimRecorder& rec = PlugRecorder("004", "Kestrel 60");
    // Reading 300,000 bytes in 61,440-byte blocks takes four full reads (245,760 bytes) and one of
    // 54,240, before Read returns 0 and the loop ends.
    const Bytes file = Pattern(300000);
    rec.SetFiles({{"REC1.ZAR", file}});
    auto port = FirstPort();
    ASSERT_TRUE(port);
    port->Open();
    EXPECT_TRUE(port->GetActive());
    {
        TQEBCommunicator com(fDispatcher);
        com.SetCrc320(true);
        ConnectPort(*port, com);
        bool listed = false;
        com.SetOnFileListEvent([&](TQEBCommunicator&) { listed = true; });
        com.GetFileList();
        // The file list arrives through the dispatcher, so the queue is pumped until the list
        // event fires.
        ASSERT_TRUE(fDispatcher.PumpUntil([&] { return listed; }));
        const auto entries = com.DevFileList();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rName, "REC1.ZAR");

        TQebFileStream stream(&com, entries[0]);
        Bytes copy;
        Bytes block(61440);
        for (std::int64_t n; (n = stream.Read(block.data(), 61440)) > 0;)
            copy.insert(copy.end(), block.begin(), block.begin() + n);
        EXPECT_TRUE(copy == file);
        // Closed before the communicator goes: the reader delivers to it no more.
        bool disconnected = false;
        // Set just before Close and checked right after it, so Close calls the disconnect handler
        // before returning.
        port->SetOnDisconnect([&](TBasePort&) { disconnected = true; });
        port->Close();
        EXPECT_TRUE(disconnected);
    }
    // With the communicator gone, the fake shows no open handle, no claimed interface and no
    // counted misuse.
    EXPECT_FALSE(port->GetActive());
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    EXPECT_EQ(fFake.ClaimedInterfaces(), 0u);
    EXPECT_EQ(fFake.Misuses(), 0u);
}

TEST_F(UsbTest, CloseStopsTheReaderBeforeItLetsTheHandleGo) {
    PlugRecorder("004", "A");
    auto port = FirstPort();
    ASSERT_TRUE(port);
    // The same port object is opened and closed three times, so a closed port must open again.
    for (int round = 0; round < 3; ++round) {
        port->Open();
        std::atomic<bool> writing{true};
        // Writes without pause while Close runs, so Close meets a writer on one thread and the
        // port's reader on another.
        std::thread writer([&] {
            const std::uint8_t byte = 0;
            while (writing)
                port->Write(&byte, 1);
        });
        std::this_thread::sleep_for(5ms); // the reader is inside its bulk read by now, or soon
        port->Close();
        writing = false;
        writer.join();
    }
    EXPECT_EQ(fFake.Misuses(), 0u);
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    const std::uint8_t byte = 0;
    // Write on a closed port returns 0 rather than throwing.
    EXPECT_EQ(port->Write(&byte, 1), 0); // closed
}

TEST_F(UsbTest, ARecorderUnpluggedMidReadEndsTheReadAndTheReaderDoesNotSpin) {
    TSimRecorder& rec = PlugRecorder("004", "A");
    rec.SetFiles({{"REC1.ZAR", Pattern(200000)}});
    auto port = FirstPort();
    ASSERT_TRUE(port);
    static_cast<TLibUsbPort&>(*port).SetErrorPause(1h); // only Close ends the pause
    port->Open();
    TQEBCommunicator com(fDispatcher);
    com.SetCrc320(true);
    com.SetReplyTimeOut(200);
    ConnectPort(*port, com);
    // The entry is given directly, with the name and size of the file set on the recorder, so no
    // file listing comes first.
    TQebFileStream stream(&com, {"REC1.ZAR", 200000, 0});
    // The sim port holds its reply until released, so the read below is still waiting when the
    // device is unplugged.
    fSimPorts[0]->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    std::string error;
    std::thread reader([&] {
        Bytes block(61440);
        try {
            stream.Read(block.data(), 61440);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    // Holding turns true once the stream's request has reached the sim port; only then is the
    // device unplugged.
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fSimPorts[0]->Holding(); }));
    fFake.Unplug("004");
    reader.join();
    EXPECT_EQ(error, "Error Read abort");
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fFake.FailedReads("004") > 0; }));
    std::this_thread::sleep_for(50ms); // a spinning reader would fail thousands of times here
    // Exactly one failed bulk read in 50 ms: after the first failure the reader waits out its
    // error pause, which the one-hour setting stretches past the test.
    EXPECT_EQ(fFake.FailedReads("004"), 1u);
    port->Close(); // wakes the paused reader and joins it
    EXPECT_EQ(fFake.OpenHandles(), 0u);
    // The device is gone from the bus, so opening the same port again throws. The inner catch
    // checks the message and rethrows, so EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                port->Open();
            } catch (const EKestrovaError& e) {
                EXPECT_STREQ(e.what(), "Open error Dev = nil");
                throw;
            }
        },
        EKestrovaError);
}

TEST_F(UsbTest, AKernelDriverHoldingTheInterfaceIsDetachedFirst) {
    // The device starts with a kernel driver bound; Open must detach it before claiming the one
    // interface, and Close releases the claim.
    fFake.Plug({.file = "004", .productName = "A", .kernelDriver = true});
    auto port = FirstPort();
    ASSERT_TRUE(port);
    port->Open();
    EXPECT_FALSE(fFake.KernelDriverBound("004"));
    EXPECT_EQ(fFake.ClaimedInterfaces(), 1u);
    port->Close();
    EXPECT_EQ(fFake.ClaimedInterfaces(), 0u);
}

TEST_F(UsbTest, BytesNobodyTookBeforeTheRingCameRoundAreSkipped) {
    PlugRecorder("004", "A");
    auto port = FirstPort();
    ASSERT_TRUE(port);
    std::atomic<int> deliveries{0};
    // The handler reads nothing, so every delivered byte stays in the port's ring until the Read
    // below.
    port->SetOnData([&](TBasePort&) { ++deliveries; }); // takes nothing
    port->Open();
    Bytes sent(12000);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i * 7);
    fSimPorts[0]->Deliver(sent);
    // The fake hands over at most 1,024 bytes a bulk read: 12 reads bring them all.
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return deliveries == 12; }));
    Bytes got(20000);
    // Asking for 20,000 bytes returns exactly the ring's size, so the ring holds no more than the
    // 12,000 sent. Those bytes are the last ones sent; the earliest were overwritten when the ring
    // came round.
    const std::int32_t n = port->Read(got.data(), 20000, false);
    ASSERT_EQ(n, TLibUsbPort::cRingSize);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + n), Bytes(sent.end() - n, sent.end()));
    port->Close();
}

// ---- Loading the library -------------------------------------------------------------

TEST_F(UsbTest, TheFakeSharedObjectIsLoadedAndServesTheRecorders) {
    // RTLD_NOW resolves every symbol while loading, so a missing one fails here; RTLD_LOCAL keeps
    // the object's symbols out of later lookups.
    void* module = dlopen(KESTROVA_FAKE_LIBUSB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using TSetTable = void (*)(const TLibUsbTable*);
    // Setting the fixture's table in the loaded object is what lets the recorder plugged on fFake
    // below be listed through it.
    const auto setTable = reinterpret_cast<TSetTable>(dlsym(module, "kestrova_fake_usb_set_table"));
    ASSERT_NE(setTable, nullptr);
    setTable(&TFakeLibUsb::Table());
    {
        TLibUsb lib;
        ASSERT_TRUE(lib.LoadDLL(KESTROVA_FAKE_LIBUSB)) << lib.Status();
        EXPECT_EQ(fFake.InitCalls(), 2); // the fixture's table, then this library
        PlugRecorder("009", "Kestrel 60");
        TLibUsbPortDiscovery discovery(fDispatcher, lib);
        discovery.SetPollInterval(1h);
        TPortList ports;
        discovery.SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) { ports = std::move(aPorts); });
        discovery.Discovery(false);
        ASSERT_EQ(Listed(ports), (std::vector<TListed>{{"\\001\\009", "Kestrel 60"}}));
        ports[0]->Open();
        const Bytes request = {1, 2, 3};
        EXPECT_EQ(ports[0]->Write(request.data(), 3), 3);
        ports[0]->Close();
        EXPECT_EQ(fFake.OpenHandles(), 0u);
    }
    // The inner block has already destroyed the library and closed the port, so the table is
    // cleared and the object closed only after nothing uses them.
    setTable(nullptr);
    dlclose(module);
}

TEST_F(UsbTest, ALibraryLackingAnEntryPointLeavesUsbUnavailable) {
    TDebugLines lines;
    TLibUsb lib;
    // The incomplete object lacks usb_bulk_write, so the whole load fails and the status names the
    // missing entry.
    EXPECT_FALSE(lib.LoadDLL(KESTROVA_FAKE_LIBUSB_INCOMPLETE));
    EXPECT_FALSE(lib.Loaded());
    EXPECT_NE(lib.Status().find("lacks usb_bulk_write"), std::string::npos) << lib.Status();
    EXPECT_TRUE(lines.Has("USB unavailable"));
    fFake.Plug({.file = "004", .productName = "A"}); // not reachable without the library
    // Without the library, the search still reports one empty list.
    EXPECT_EQ(FirstLists(lib), std::vector<std::vector<TListed>>{{}});
    TLibUsbPort port(fDispatcher, lib);
    port.SetAddress("\\001\\004");
    EXPECT_THROW(port.Open(), EKestrovaError);
    // Calls through an unloaded library return cUsbUnavailable.
    EXPECT_EQ(lib.usb_find_busses(), TLibUsb::cUsbUnavailable);
}

TEST_F(UsbTest, TheSystemLibraryLoadsAndListsNothingHere) {
    TLibUsb lib;
    // With no path, LoadDLL loads the system's library; a failed load prints its status.
    ASSERT_TRUE(lib.LoadDLL()) << lib.Status();
    // One empty list: no recorder is attached to this machine.
    EXPECT_EQ(FirstLists(lib), std::vector<std::vector<TListed>>{{}});
}

} // namespace
} // namespace kestrova::test
