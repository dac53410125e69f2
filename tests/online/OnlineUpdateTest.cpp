/*
 * Tests the online update check end to end against a local HTTPS server, along with the helpers it
 * depends on: version comparison, installer file naming, description parsing and percentage
 * reporting. The fixture serves a description document and a payload from the server, starts one
 * check with a recording callback, and pumps the test dispatcher until a urFinished callback has
 * arrived and the update no longer reports running. A fake starter replaces launching the
 * installer. It records which file it was given and that file's bytes at that moment, so tests can
 * check what would have run and what is left in the temporary folder. Every result callback is
 * asserted to arrive on the dispatcher's main thread.
 */
#include "archive/online/OnlineUpdate.h"
#include "OnlineTestOptions.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;
using TMode = THttpReply::TMode;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string because
// the stream yields no characters.
std::string ReadFile(const std::filesystem::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wraps comma-joined elements in a JSON array, the top-level shape the description parser
// requires.
std::string Description(const std::string& aElements) {
    return "[" + aElements + "]";
}

// Builds one setup element as JSON text with no escaping; aExtra is pasted just before the closing
// brace, so it must begin with a comma, e.g. SetupElement("1.0", "a.run", R"(,"size":12)") ends in
// "path":"a.run","size":12}.
std::string SetupElement(const std::string& aVersion, const std::string& aPath,
                         const std::string& aExtra = "") {
    return R"({"type":"setup","setupInfo":{"versionName":")" + aVersion + R"("},"path":")" + aPath + "\"" +
           aExtra + "}";
}

// Records every path it is asked to start and snapshots that file's content during the call, so a
// test can compare bytes even after the folder is cleaned; it returns fResult, letting a test make
// the start fail.
class TFakeStarter : public IInstallerStarter {
public:
    bool StartInstaller(const std::filesystem::path& aInstaller) override {
        // StartInstaller can be called from the update's worker while the test thread reads
        // Started or Content, so every access takes the same lock.
        std::lock_guard lock(fLock);
        fStarted.push_back(aInstaller);
        fContent = ReadFile(aInstaller);
        return fResult;
    }
    std::vector<std::filesystem::path> Started() const {
        std::lock_guard lock(fLock);
        return fStarted;
    }
    std::string Content() const {
        std::lock_guard lock(fLock);
        return fContent;
    }
    // Read without the lock, so a test must set it before CheckForUpdates is called.
    bool fResult = true; // set before the check starts

private:
    mutable std::mutex fLock;
    std::vector<std::filesystem::path> fStarted;
    std::string fContent;
};

// One recorded result callback, holding its kind, value and both text arguments in call order.
struct TCall {
    std::int32_t Kind, Value;
    QString Text1, Text2;
};

// Runs checks against the local server and records the callbacks (all on this thread).
class OnlineUpdateTest : public ::testing::Test {
protected:
    // The name the installer must be saved under, the last part of every offered path used here.
    static constexpr const char* cInstaller = "kestrova-setup.run";
    // 200,000 bytes; the size values in the offers (200000 and 199999) match or miss exactly this
    // length.
    const std::string fPayload = std::string(200'000, 'p');

    void Offer(const std::string& aVersion, const std::string& aExtra = "",
               const std::string& aPath = "linux/kestrova-setup.run") {
        // Two setup elements: the last one is offered.
        const std::string document =
            Description(SetupElement("9.9.9.9", "old/other.run") + R"(,{"type":"news","text":"x"},)" +
                        SetupElement(aVersion, aPath, aExtra));
        // Both routes share the /update/zu/ prefix, and the installer URL is that prefix joined
        // with aPath. Calling Offer again replaces both routes, and a later Route call for the
        // installer path overrides the payload.
        fServer.Route("/update/zu/kestrova_info.json", THttpReply{200, document, {}, TMode::Normal});
        fServer.Route("/update/zu/" + aPath, THttpReply{200, fPayload, {}, TMode::Normal});
    }

    // The returned procedure records each call and returns aAnswer to the check; when a newer
    // version is offered, answering false declines the download.
    TUpdateResultProcedure Recorder(bool aAnswer) {
        return
            [this, aAnswer](std::int32_t aKind, std::int32_t aValue, const QString& a1, const QString& a2) {
                // Callbacks must be delivered through the dispatcher, never directly from the
                // worker thread.
                EXPECT_TRUE(fDispatcher.IsMainThread());
                fCalls.push_back({aKind, aValue, a1, a2});
                return aAnswer;
            };
    }

    // Only a last recorded call of kind urFinished counts as the end; earlier kinds leave the
    // check in progress.
    bool Ended() const { return !fCalls.empty() && fCalls.back().Kind == urFinished; }

    // What the check told and what the server was asked, for a failure's message.
    std::string Reported() const {
        std::string text = "callbacks:";
        for (const auto& call : fCalls)
            text += " (" + std::to_string(call.Kind) + ", " + std::to_string(call.Value) + ", \"" +
                    call.Text1.toStdString() + "\", \"" + call.Text2.toStdString() + "\")";
        text += "; requests:";
        for (const auto& request : fServer.Requests())
            text += " " + request.Path;
        return text;
    }

    // Runs one check to its end; the callbacks' kinds in order.
    std::vector<std::int32_t> Run(bool aAnswer, TWorkProcedure aWork = {}) {
        EXPECT_TRUE(
            fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), Recorder(aAnswer), std::move(aWork), false));
        // Seeing urFinished is not enough on its own. The second pump waits until Running is
        // false, because a new check started before that is refused.
        EXPECT_TRUE(fDispatcher.PumpUntil([&] { return Ended(); })) << Reported();
        EXPECT_TRUE(fDispatcher.PumpUntil([&] { return !fUpdate.Running(); })) << Reported();
        std::vector<std::int32_t> kinds;
        for (const auto& call : fCalls)
            kinds.push_back(call.Kind);
        return kinds;
    }

    // The value of the last callback, which for urFinished is 1 when the installer was started and
    // 0 otherwise; -9 means no callback arrived at all.
    std::int32_t Finished() const { return fCalls.empty() ? -9 : fCalls.back().Value; }
    // The listing is sorted before comparing, so aNames must be given in sorted order. An empty
    // list proves that a partial or rejected download was removed.
    bool FolderHoldsOnly(const std::vector<std::string>& aNames) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names == aNames;
    }

    THttpsTestServer fServer;
    TTestDispatcher fDispatcher;
    TFakeStarter fStarter;
    TempDir fDir;
    // Declared last, so it is built from the already constructed dispatcher, server options and
    // starter, and destroyed before any of them.
    TOnlineUpdate fUpdate{fDispatcher, TestOptions(fServer), fStarter};
    std::vector<TCall> fCalls;
};

} // namespace

// Each row pins the exact result for one pair, including spaces, empty parts, non-numeric parts, a
// part too large for a 32-bit int and a negative part; a failing row prints both inputs.
TEST(CompareVersionTest, DottedNumbers) {
    const struct {
        const char *A, *B;
        std::int32_t Result;
    } cases[] = {
        {"1.2.10", "1.2.9", 1},
        {"1.2.9", "1.2.10", -1},
        {"1.3", "1.2.9", 0},
        {"1.2.x", "1.2.0", 0},
        {"1.2.x", "1.2.1", -1},
        {"2.0.0.0", "1.9.9.9", 1},
        {" 1.2.3 ", "1.2.3", 0},
        {"1.2 3", "1.2.4", -1},
        {"1.2 3", "1.2.2", 1},
        {"1.2 5", "1.2.3.4", 0},
        {"", "1.0", 0},
        {"1..2", "1.0.1", 1},
        {"1.99999999999", "1.5", -1},
        {"1.-1", "1.0", -1},
        {"abc", "abc", 0},
        {"", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersion(c.A, c.B), c.Result) << c.A << " / " << c.B;
}

// Only the last part after a slash, a backslash or a drive colon is kept. Dot parts, a trailing
// separator, an empty path and control characters give an empty name, while spaces and non-ASCII
// letters pass through.
TEST(InstallerFileNameTest, TakesTheLastPartAndRefusesNonFiles) {
    const struct {
        QString Path, Name;
    } cases[] = {
        {"setup.run", "setup.run"},
        {"linux/x64/setup.run", "setup.run"},
        {"win\\setup.exe", "setup.exe"},
        {"c:setup.exe", "setup.exe"},
        {"../x", "x"},
        {"a/..\\..", ""},
        {"a/.", ""},
        {"a/", ""},
        {"", ""},
        {"set\nup", ""},
        {QString("set") + QChar(0x7F), ""},
        {QStringLiteral("обновление 1.run"), QStringLiteral("обновление 1.run")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallerFileName(c.Path), c.Name) << c.Path.toStdString();
}

// Of two setup elements the later one is used, and other types are skipped. Size and sha256 are
// optional, so their absence gives a zero size and an empty hash. The type matches without regard
// to case, and mixed-case hex decodes to the same 32 bytes. A document with no setup element
// yields an empty version rather than throwing.
TEST(ParseUpdateDescriptionTest, LastSetupElementWins) {
    const TUpdateOffer offer = ParseUpdateDescription(QByteArray::fromStdString(
        Description(SetupElement("1.0", "a.run") + R"(,{"type":"news","text":"x"},)" +
                    SetupElement("1.1", "b.run") + R"(,{"type":"Other"})")));
    EXPECT_EQ(offer.VersionName, "1.1");
    EXPECT_EQ(offer.Path, "b.run");
    EXPECT_FALSE(offer.Size);
    EXPECT_TRUE(offer.Sha256.isEmpty());
    const TUpdateOffer mixedCase =
        ParseUpdateDescription(R"([{"type":"SeTuP","setupInfo":{"versionName":"3"},"path":"c",
        "size":12,"sha256":"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"}])");
    EXPECT_EQ(mixedCase.VersionName, "3");
    EXPECT_EQ(mixedCase.Size, 12);
    EXPECT_EQ(mixedCase.Sha256.toHex(), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_TRUE(ParseUpdateDescription(R"([{"type":"news"}])").VersionName.isEmpty());
}

// Every document here must throw EKestrovaError. The cases cover a non-array top level, a
// non-object element, a missing type, a setup element lacking setupInfo, versionName or path, a
// numeric version, a size that is negative, fractional or a string, and a sha256 that is too short
// or not hex.
TEST(ParseUpdateDescriptionTest, MalformedDocumentsFail) {
    const char* cases[] = {
        "",
        "{}",
        R"({"type":"setup"})",
        "[1]",
        R"([{"text":"no type"}])",
        R"([{"type":"setup","path":"a"}])",
        R"([{"type":"setup","setupInfo":{},"path":"a"}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"}}])",
        R"([{"type":"setup","setupInfo":{"versionName":1},"path":"a"}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"},"path":"a","size":-1}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"},"path":"a","size":1.5}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"},"path":"a","size":"12"}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"},"path":"a","sha256":"abc"}])",
        R"([{"type":"setup","setupInfo":{"versionName":"1"},"path":"a","sha256":"zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}])",
    };
    for (const char* document : cases)
        EXPECT_THROW(ParseUpdateDescription(document), EKestrovaError) << document;
}

// Each case sends begin, one count, then end, and expects exactly two calls: the percentage and
// then (0, true). A zero total gives -1, and counts past the total clamp to 100. One less than
// 2^40 out of 2^40 gives 99, so the percentage is truncated rather than rounded.
TEST(WorkerHandlerTest, PercentageIsClampedAndAbsentWithoutATotal) {
    const struct {
        std::int64_t Total, Count;
        std::int32_t Percent;
    } cases[] = {
        {0, 500, -1},      {1000, 0, 0},      {1000, 500, 50},
        {1000, 1000, 100}, {1000, 1500, 100}, {std::int64_t{1} << 40, (std::int64_t{1} << 40) - 1, 99},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::int32_t, bool>> calls;
        TWorkerHandler handler([&](std::int32_t p, bool done) {
            calls.emplace_back(p, done);
            return true;
        });
        handler.HWorkBeginEvent(c.Total);
        handler.HWorkEvent(c.Count);
        handler.HWorkEndEvent();
        const std::vector<std::pair<std::int32_t, bool>> expected{{c.Percent, false}, {0, true}};
        EXPECT_EQ(calls, expected) << c.Total << " " << c.Count;
        EXPECT_FALSE(handler.Canceled());
    }
}

// The offer carries the payload's true size and SHA-256, so both checks pass. The first callback
// has value 1 with the offered version in Text2, and the check ends with 1 after the starter
// received the full payload under cInstaller.
TEST_F(OnlineUpdateTest, NewerVersionIsDownloadedCheckedAndStarted) {
    QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(fPayload), QCryptographicHash::Sha256);
    Offer("1.2.10.0", R"(,"size":200000,"sha256":")" + hash.toHex().toStdString() + "\"");
    std::vector<std::int32_t> percents;
    std::mutex lock;
    // The work procedure may run on the worker thread, so percents is guarded by its own mutex,
    // which is also taken before reading it below.
    const auto kinds = Run(true, [&](std::int32_t p, bool done) {
        std::lock_guard hold(lock);
        if (!done) percents.push_back(p);
        return true;
    });
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{urChecked, urDownloading, urFinished}));
    EXPECT_EQ(fCalls[0].Value, 1);
    EXPECT_EQ(fCalls[0].Text1, "");
    EXPECT_EQ(fCalls[0].Text2, "1.2.10.0");
    EXPECT_EQ(Finished(), 1);
    ASSERT_EQ(fStarter.Started(), std::vector<std::filesystem::path>{fDir / cInstaller});
    EXPECT_EQ(fStarter.Content(), fPayload);
    EXPECT_TRUE(FolderHoldsOnly({cInstaller}));
    EXPECT_EQ(fServer.Requests().back().Path,
              "/update/zu/linux/kestrova-setup.run"); // subfolders stay in the URL
    std::lock_guard hold(lock);
    ASSERT_FALSE(percents.empty());
    // With a known size, progress must never decrease and must finish at 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
}

// Each of these versions gives value 0 and no download. A newer offer declined with false still
// reports 1 but downloads nothing, so the server sees only description requests.
TEST_F(OnlineUpdateTest, NoNewerVersionOrDeclinedOfferDownloadsNothing) {
    for (const char* version : {"1.2.9.0", "1.2.8.7", "1.3"}) {
        Offer(version);
        // fCalls persists across iterations; it is cleared so that Ended and Finished look only at
        // this check.
        fCalls.clear();
        EXPECT_EQ(Run(true), (std::vector<std::int32_t>{urChecked, urFinished})) << version;
        EXPECT_EQ(fCalls[0].Value, 0);
        EXPECT_EQ(Finished(), 0);
    }
    Offer("1.2.10.0");
    fCalls.clear();
    EXPECT_EQ(Run(false), (std::vector<std::int32_t>{urChecked, urFinished}));
    EXPECT_EQ(fCalls[0].Value, 1);
    EXPECT_EQ(Finished(), 0);
    EXPECT_TRUE(fStarter.Started().empty());
    for (const auto& request : fServer.Requests())
        EXPECT_EQ(request.Path, "/update/zu/kestrova_info.json");
}

// Each reply must fail the description fetch. The cases are an HTTP error, two malformed
// documents, 2 MiB of spaces before the array with no length header, a truncated body, and a
// redirect to a plain http URL. The error text sent with -1 is repeated by urFinished with value
// 0.
TEST_F(OnlineUpdateTest, FailedCheckReportsItsError) {
    const THttpReply cases[] = {
        {404, "none", {}, TMode::Normal},
        {200, R"({"type":"setup"})", {}, TMode::Normal},
        {200, R"([{"type":"setup","path":"a"}])", {}, TMode::Normal},
        {200, std::string(2 << 20, ' ') + "[]", {}, TMode::NoLength},
        {200, "[]", {}, TMode::Truncated},
        {302, "", {{"Location", "http://127.0.0.1:1/update/zu/kestrova_info.json"}}, TMode::Normal},
    };
    for (const auto& reply : cases) {
        fServer.Route("/update/zu/kestrova_info.json", reply);
        fCalls.clear();
        EXPECT_EQ(Run(true), (std::vector<std::int32_t>{urChecked, urFinished}));
        EXPECT_EQ(fCalls[0].Value, -1);
        EXPECT_FALSE(fCalls[0].Text1.isEmpty());
        EXPECT_EQ(fCalls[1].Value, 0);
        EXPECT_EQ(fCalls[1].Text1, fCalls[0].Text1);
    }
    EXPECT_TRUE(fStarter.Started().empty());
}

// Nothing that is not a complete, checked installer is started or left under its name.
TEST_F(OnlineUpdateTest, BadDownloadsAreNotStarted) {
    const struct {
        const char* Name;
        std::string Extra;
        THttpReply Reply;
    } cases[] = {
        {"truncated", "", {200, fPayload, {}, TMode::Truncated}},
        {"missing", "", {404, "gone", {}, TMode::Normal}},
        {"size", R"(,"size":199999)", {200, fPayload, {}, TMode::Normal}},
        {"sha256", R"(,"sha256":")" + std::string(64, '0') + "\"", {200, fPayload, {}, TMode::Normal}},
        {"plain redirect",
         "",
         {302,
          "",
          {{"Location", "http://127.0.0.1:" + std::to_string(fServer.Port()) + "/x"}},
          TMode::Normal}},
    };
    // Offer resets the installer route, so the failing reply is routed after it. In every case the
    // folder must end empty, which proves a partial or rejected file is deleted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Offer("1.2.10.0", c.Extra);
        fServer.Route("/update/zu/linux/kestrova-setup.run", c.Reply);
        fCalls.clear();
        EXPECT_EQ(Run(true), (std::vector<std::int32_t>{urChecked, urDownloading, urFinished}));
        EXPECT_EQ(Finished(), 0);
        // The end names the download's failure, so the window can say why.
        EXPECT_FALSE(fCalls.back().Text1.isEmpty());
        EXPECT_TRUE(FolderHoldsOnly({}));
    }
    EXPECT_TRUE(fStarter.Started().empty());
}

TEST_F(OnlineUpdateTest, InstallerNameStaysInTheUpdateFolder) {
    // The dots climb above /update/zu/, and the URL follows them to the root route below. The file
    // is still saved as cInstaller inside the update folder, and nothing is written to its parent.
    Offer("1.2.10.0", "", "../../kestrova-setup.run");
    fServer.Route("/kestrova-setup.run", THttpReply{200, fPayload, {}, TMode::Normal}); // where the dots lead
    Run(true);
    EXPECT_EQ(Finished(), 1);
    ASSERT_EQ(fStarter.Started(), std::vector<std::filesystem::path>{fDir / cInstaller});
    EXPECT_FALSE(std::filesystem::exists(fDir.Path().parent_path() / cInstaller));

    // Paths with no usable last part are refused before any start, so the starter's count stays at
    // the single start above.
    for (const char* path : {"linux/..", "", "linux/"}) {
        Offer("1.2.10.0", "", path);
        fCalls.clear();
        Run(true);
        EXPECT_EQ(Finished(), 0) << path;
    }
    EXPECT_EQ(fStarter.Started().size(), 1u);
}

// The download follows a redirect to the same HTTPS server and arrives with no length, so every
// progress report must be -1. The refusing starter turns a complete download into a final value of
// 0.
TEST_F(OnlineUpdateTest, RedirectedDownloadAndAFailedStart) {
    Offer("1.2.10.0");
    fServer.Route("/update/zu/linux/kestrova-setup.run",
                  THttpReply{302, "", {{"Location", fServer.BaseUrl() + "/mirror/setup"}}, TMode::Normal});
    fServer.Route("/mirror/setup", THttpReply{200, fPayload, {}, TMode::NoLength});
    fStarter.fResult = false;
    std::vector<std::int32_t> percents;
    std::mutex lock;
    Run(true, [&](std::int32_t p, bool done) {
        std::lock_guard hold(lock);
        if (!done) percents.push_back(p);
        return true;
    });
    EXPECT_EQ(fStarter.Content(), fPayload);
    EXPECT_EQ(Finished(), 0); // downloaded but not started
    std::lock_guard hold(lock);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(std::count(percents.begin(), percents.end(), -1), static_cast<std::ptrdiff_t>(percents.size()));
}

// A 50 MB body sent slowly keeps the transfer running while the work procedure returns false to
// cancel it; nothing may be left or started.
TEST_F(OnlineUpdateTest, CancelledDownloadIsNotStarted) {
    Offer("1.2.10.0");
    fServer.Route("/update/zu/linux/kestrova-setup.run",
                  THttpReply{200, std::string(50'000'000, 'x'), {}, TMode::Slow});
    EXPECT_EQ(Run(true, [](std::int32_t, bool) { return false; }),
              (std::vector<std::int32_t>{urChecked, urDownloading, urFinished}));
    EXPECT_EQ(Finished(), 0);
    EXPECT_TRUE(FolderHoldsOnly({}));
    EXPECT_TRUE(fStarter.Started().empty());
}

// An exception from the work procedure must end the download the way a cancel does. The check
// still reaches urFinished with 0 and leaves the folder empty.
TEST_F(OnlineUpdateTest, FailingWorkCallbackEndsTheDownloadAndTheCheckStillEnds) {
    Offer("1.2.10.0");
    EXPECT_EQ(Run(true, [](std::int32_t, bool) -> bool { throw 42; }),
              (std::vector<std::int32_t>{urChecked, urDownloading, urFinished}));
    EXPECT_EQ(Finished(), 0);
    EXPECT_TRUE(FolderHoldsOnly({}));
}

TEST_F(OnlineUpdateTest, OneCheckAtATime) {
    Offer("1.2.10.0");
    ASSERT_TRUE(fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), Recorder(false), {}, false));
    // The first check now waits for its kind 0 answer.
    ASSERT_TRUE(fDispatcher.WaitPending());
    EXPECT_TRUE(fUpdate.Running());

    std::vector<TCall> second;
    const auto secondProc = [&](std::int32_t k, std::int32_t v, const QString& a, const QString& b) {
        second.push_back({k, v, a, b});
        return true;
    };
    // While the first check is held, both new calls are refused. The silent call (true) reports
    // nothing, and the other reports urChecked with -1 and cUpdateCheckRunning, then urFinished
    // with 0.
    EXPECT_FALSE(fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), secondProc, {}, true));
    EXPECT_FALSE(fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), secondProc, {}, false));
    EXPECT_TRUE(fDispatcher.PumpUntil([&] { return Ended(); })) << Reported();
    ASSERT_EQ(second.size(), 2u); // only the one that was not silent says so
    EXPECT_EQ(second[0].Kind, urChecked);
    EXPECT_EQ(second[0].Value, -1);
    EXPECT_EQ(second[0].Text1, cUpdateCheckRunning);
    EXPECT_EQ(second[1].Kind, urFinished);
    EXPECT_EQ(second[1].Value, 0);
    // Only the first check's description request reached the server.
    EXPECT_EQ(fServer.Requests().size(), 1u);

    // Once the first has ended, the next one runs.
    EXPECT_TRUE(fDispatcher.PumpUntil([&] { return !fUpdate.Running(); }));
    fCalls.clear();
    EXPECT_EQ(Run(false), (std::vector<std::int32_t>{urChecked, urFinished}));
}

// Stop must return even though the main thread never answers the held question. No callback is
// delivered afterwards, and later checks are refused.
TEST_F(OnlineUpdateTest, StopEndsACheckWaitingForTheMainThread) {
    Offer("1.2.10.0");
    ASSERT_TRUE(fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), Recorder(true), {}, false));
    ASSERT_TRUE(fDispatcher.WaitPending());
    fUpdate.Stop(); // joins without the main thread ever answering
    EXPECT_FALSE(fUpdate.Running());
    fDispatcher.Pump();
    EXPECT_TRUE(fCalls.empty());
    EXPECT_FALSE(fUpdate.CheckForUpdates("1.2.9.0", fDir.Path(), Recorder(true), {}, false));
}

TEST_F(OnlineUpdateTest, StopCancelsARunningDownload) {
    Offer("1.2.10.0");
    fServer.Route("/update/zu/linux/kestrova-setup.run",
                  THttpReply{200, std::string(50'000'000, 'x'), {}, TMode::Slow});
    // Set from the work procedure, possibly off the main thread, hence atomic.
    std::atomic<bool> working{false};
    ASSERT_TRUE(fUpdate.CheckForUpdates(
        "1.2.9.0", fDir.Path(), Recorder(true),
        [&](std::int32_t, bool) {
            working = true;
            return true;
        },
        false));
    // A check that ends without progress says why at once.
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return working.load() || Ended(); })) << Reported();
    EXPECT_TRUE(working.load()) << Reported();
    // Stop during the slow transfer: after pumping, no urFinished is delivered, nothing is
    // started, and the partial file is gone.
    fUpdate.Stop();
    fDispatcher.Pump();
    EXPECT_FALSE(Ended()) << Reported(); // stopped: the end is told to no one
    EXPECT_TRUE(fStarter.Started().empty());
    EXPECT_TRUE(FolderHoldsOnly({}));
}

// The script writes its arguments to a temporary file and then renames it, so the poll never reads
// a half-written result. Polling is needed because the process runs detached. It must have been
// given exactly --silent, and a missing file must be reported as a failed start.
TEST(InstallerStarterTest, StartsAScriptDetachedWithTheSilentArgument) {
    TempDir dir;
    const auto script = dir / "setup.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$@\" > ran.tmp && mv ran.tmp ran\n";
    }
    TDetachedInstallerStarter starter;
    ASSERT_TRUE(starter.StartInstaller(script));
    const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
    while (!std::filesystem::exists(dir / "ran") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ReadFile(dir / "ran"), "--silent\n");
    EXPECT_FALSE(starter.StartInstaller(dir / "missing.run"));
}
