// The interval export job and its progress window: failures per recording, the window
// closed by the thread's end, the thread joined on every path.

#include "app/IntervalExport.h"

#include "support/QtTestApp.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"
#include "ui/yLocl.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kestrova::test {
namespace {

// What each step does for a file: succeed, answer false, or throw.
enum class TStep { Ok, False, Throw };

// One row of the step table: what the NN and RR routines do, and the failure text expected (empty
// for none).
struct TStepCase {
    TStep Nn;
    TStep Rr;
    QString Error; // empty: no failure
};

// Turns a step into a routine's answer. Throw raises with a fixed message, False returns false,
// and Ok returns true.
bool Do(TStep aStep) {
    if (aStep == TStep::Throw) throw std::runtime_error("disk full");
    return aStep == TStep::Ok;
}

TEST(IntervalExportJob, EachStepResultDecidesTheFailure) {
    // A false answer yields a fixed message naming the step, while a thrown exception's text is
    // kept as the message. Either way the file gets exactly one failure entry.
    const TStepCase cases[] = {
        {TStep::Ok, TStep::Ok, {}},
        {TStep::False, TStep::Ok, QStringLiteral("The NN intervals could not be written")},
        {TStep::Ok, TStep::False, QStringLiteral("The RR intervals could not be written")},
        {TStep::Throw, TStep::Ok, QStringLiteral("disk full")},
        {TStep::Ok, TStep::Throw, QStringLiteral("disk full")},
    };
    for (const TStepCase& c : cases) {
        TIntervalExportRoutines routines{[&](auto&, auto&, std::int32_t, std::int32_t) { return Do(c.Nn); },
                                         [&](auto&, auto&) { return Do(c.Rr); }};
        TIntervalExportJob job({{QStringLiteral("a.zar"), 0, 0}}, QStringLiteral("/out/"), routines);
        std::atomic<bool> finished{false};
        // Start runs the job and calls the given function when it ends. Join waits for it, so
        // finished is read only after the job is done.
        job.Start([&] { finished = true; });
        job.Join();
        EXPECT_TRUE(finished);
        const auto failures = job.Failures();
        if (c.Error.isEmpty())
            EXPECT_TRUE(failures.empty()) << c.Error.toStdString();
        else
            EXPECT_EQ(failures, (std::vector<TIntervalExportFailure>{{QStringLiteral("a.zar"), c.Error}}));
    }
}

TEST(IntervalExportJob, AFailedRecordingLeavesTheOthersGoingWithTheirOwnWindows) {
    struct TCall {
        std::string File;
        std::int32_t Start, Length;
    };
    std::vector<TCall> nn;
    std::vector<std::string> rr;
    TIntervalExportRoutines routines{[&](const std::filesystem::path& aFile,
                                         const std::filesystem::path& aFolder, std::int32_t aStart,
                                         std::int32_t aLength) {
                                         EXPECT_EQ(aFolder, "/out/");
                                         nn.push_back({aFile.string(), aStart, aLength});
                                         // bad.zar fails in the NN step, so its RR step never
                                         // runs, yet the files after it are still processed.
                                         if (aFile == "bad.zar") throw std::runtime_error("damaged");
                                         return true;
                                     },
                                     [&](const std::filesystem::path& aFile, const std::filesystem::path&) {
                                         rr.push_back(aFile.string());
                                         return true;
                                     }};
    // Past 2^31 ms the start cannot reach the routine at all.
    const std::int64_t far = std::int64_t{1} << 31;
    TIntervalExportJob job({{QStringLiteral("a.zar"), 2'400'000, 300'000},
                            {QStringLiteral("bad.zar"), 0, 0},
                            {QStringLiteral("far.zar"), far, 300'000},
                            {QStringLiteral("c.zar"), 0, 0}},
                           QStringLiteral("/out/"), routines);
    job.Start({});
    job.Join();
    // far.zar never reaches the routine, which makes c.zar the third NN call.
    ASSERT_EQ(nn.size(), 3u);
    EXPECT_EQ(nn[0].Start, 2'400'000);
    EXPECT_EQ(nn[0].Length, 300'000);
    EXPECT_EQ(nn[2].File, "c.zar");
    // RR ran only for files whose NN step succeeded.
    EXPECT_EQ(rr, (std::vector<std::string>{"a.zar", "c.zar"}));
    const auto failures = job.Failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], (TIntervalExportFailure{QStringLiteral("bad.zar"), QStringLiteral("damaged")}));
    // far.zar is reported as a failure; its message text is not checked.
    EXPECT_EQ(failures[1].FileName, QStringLiteral("far.zar"));
}

// Runs each dialog with a real event loop, or closes it at once as a user could.
class TRunner : public IDialogRunner {
public:
    // Records whether the dialog is the progress form. With CloseAtOnce set, it returns Rejected
    // without running the dialog, as a user closing it at once would.
    int Execute(QDialog& aDialog) override {
        Shown = qobject_cast<TProgForm*>(&aDialog) != nullptr;
        return CloseAtOnce ? QDialog::Rejected : aDialog.exec();
    }
    bool CloseAtOnce = false;
    bool Shown = false;
};

class RunIntervalExportTest : public ::testing::Test {
protected:
    RunIntervalExportTest() {
        EnsureQApplication();
        // The runner is installed globally for this test, and the destructor puts the previous one
        // back.
        fPrevious = SetDialogRunner(&fRunner);
    }
    ~RunIntervalExportTest() override { SetDialogRunner(fPrevious); }

    TRunner fRunner;
    IDialogRunner* fPrevious = nullptr;
};

TEST_F(RunIntervalExportTest, TheThreadsEndClosesTheWindowAndItsFailuresComeBack) {
    for (const bool fails : {false, true}) {
        TIntervalExportRoutines routines{[](auto&, auto&, std::int32_t, std::int32_t) {
                                             // The delay keeps the job running while the window is
                                             // open, so exec returns only because the job's end
                                             // closes the window.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                             return true;
                                         },
                                         [fails](auto&, auto&) -> bool {
                                             if (fails) throw std::runtime_error("no room");
                                             return true;
                                         }};
        const auto failures =
            RunIntervalExport(nullptr, {{QStringLiteral("a.zar"), 0, 0}}, QStringLiteral("/out/"), routines);
        EXPECT_TRUE(fRunner.Shown);
        // The RR failure raised on the job's thread comes back from RunIntervalExport.
        EXPECT_EQ(failures.size(), fails ? 1u : 0u);
    }
}

TEST_F(RunIntervalExportTest, AWindowClosedEarlyStillWaitsForTheRoutines) {
    fRunner.CloseAtOnce = true;
    std::atomic<bool> done{false};
    TIntervalExportRoutines routines{[](auto&, auto&, std::int32_t, std::int32_t) { return true; },
                                     [&](auto&, auto&) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         done = true;
                                         return true;
                                     }};
    // Although the window is rejected at once, RunIntervalExport returns only after the 100 ms RR
    // routine has finished, so done is already true.
    RunIntervalExport(nullptr, {{QStringLiteral("a.zar"), 0, 0}}, QStringLiteral("/out/"), routines);
    EXPECT_TRUE(done);
}

TEST(IntervalExportMessage, CompletedOnlyWhenNothingFailed) {
    // With no failures the message is exactly ConstList's entry 75. With failures it differs and
    // names each file, as "name: message" where a message is given.
    EXPECT_EQ(IntervalExportMessage({}), ConstList().GetItems(75));
    const QString text = IntervalExportMessage(
        {{QStringLiteral("/r/a.zar"), QStringLiteral("damaged")},
         {QStringLiteral("/r/b.zar"), QStringLiteral("The RR intervals could not be written")}});
    EXPECT_NE(text, ConstList().GetItems(75));
    EXPECT_TRUE(text.contains(QStringLiteral("/r/a.zar: damaged")));
    EXPECT_TRUE(text.contains(QStringLiteral("/r/b.zar")));
}

} // namespace
} // namespace kestrova::test
