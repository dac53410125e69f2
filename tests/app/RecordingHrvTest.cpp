// The heart-rate-variability command: the analysed window, the short-recording message and
// the window over a recording's own patient.

#include "app/RecordingHrv.h"

#include "ArchiveFrmFixture.h"
#include "import/ImportFixture.h"
#include "support/QtTestApp.h"
#include "ui/DialogServices.h"
#include "ui/HrvChart.h"
#include "ui/HrvFrm.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <gtest/gtest.h>

#include <QDialog>

namespace kestrova::test {
namespace {

// Each case gives the sample count, the rate and the marker in samples, and the 250 Hz row shows
// the span is in milliseconds: 1,000,000 samples at 250 Hz give 4,000,000 ms, the marker at 10,000
// samples starts at 40,000 ms, and the window is 300,000 ms wide.
TEST(HrvSpan, WindowOfFiveMinutesFromTheMarker) {
    struct TCase {
        std::int64_t Samples, Rate, Marker;
        THrvSpan Span;
    };
    // A recording of at most 300,000 ms is taken whole from 0, whatever the marker. A longer one
    // is moved back so its window ends at the recording's end: 300,001 ms with the marker at
    // 200,000 starts at 1. HrvSpan refuses nothing for shortness, so 169,999 ms still gets a span.
    const TCase cases[] = {
        {169'999, 1000, 0, {169'999, 0, 169'999}},
        {170'000, 1000, 50'000, {170'000, 0, 170'000}},
        {300'000, 1000, 100'000, {300'000, 0, 300'000}},
        {300'001, 1000, 200'000, {300'001, 1, 300'000}},
        {300'001, 1000, 0, {300'001, 0, 300'000}},
        {1'000'000, 250, 10'000, {4'000'000, 40'000, 300'000}},
        // Past 36 minutes at 1,000 Hz the marker times 1000 no longer fits 32 bits.
        {4'000'000, 1000, 2'200'000, {4'000'000, 2'200'000, 300'000}},
        {4'000'000'000LL, 1000, 3'000'000'000LL, {4'000'000'000LL, 3'000'000'000LL, 300'000}},
    };
    for (const TCase& c : cases) {
        const auto span = HrvSpan(c.Samples, c.Rate, c.Marker);
        ASSERT_TRUE(span) << c.Samples;
        EXPECT_EQ(*span, c.Span) << c.Samples << " " << c.Marker;
    }
    // A zero or negative rate gives no span at all.
    EXPECT_FALSE(HrvSpan(1000, 0, 0));
    EXPECT_FALSE(HrvSpan(1000, -250, 0));
}

// Takes every message box, keeps its text and answers mrOk, so the command goes on with no user
// present.
class TMessages : public IMessageBoxPresenter {
public:
    int Show(const TMessageBoxRequest& aRequest) override {
        Texts.push_back(aRequest.Text);
        return mrOk;
    }
    QStringList Texts;
};

// Runs each dialog without showing it and rejects it at once. Only a dialog holding a THrvForm is
// recorded: its patient, then its window title and then its chart title.
class TDialogs : public IDialogRunner {
public:
    int Execute(QDialog& aDialog) override {
        if (auto* form = aDialog.findChild<THrvForm*>()) {
            Patients.push_back(form->Patient());
            Titles.push_back(aDialog.windowTitle());
            Titles.push_back(form->RrChart()->Title());
        }
        return QDialog::Rejected;
    }
    std::vector<TPatietnt> Patients;
    QStringList Titles;
};

class RecordingHrvTest : public ::testing::Test {
protected:
    // Installs both fakes for the life of the test and keeps the ones they replace. The destructor
    // puts those back in reverse order.
    RecordingHrvTest() {
        EnsureQApplication();
        fPrevMessages = SetMessageBoxPresenter(&fMessages);
        fPrevDialogs = SetDialogRunner(&fDialogs);
    }
    ~RecordingHrvTest() override {
        SetDialogRunner(fPrevDialogs);
        SetMessageBoxPresenter(fPrevMessages);
    }

    TMessages fMessages;
    TDialogs fDialogs;
    TempDir fDir;
    IMessageBoxPresenter* fPrevMessages = nullptr;
    IDialogRunner* fPrevDialogs = nullptr;
};

TEST_F(RecordingHrvTest, ShortRecordingsAreRefusedLongerOnesShownForTheirPatient) {
    // 250 Hz: a length of 42,499 is 169,996 ms, 42,500 exactly 170,000 ms.
    for (const std::int64_t samples : {std::int64_t{42'500}, std::int64_t{42'501}}) {
        fMessages.Texts.clear();
        fDialogs.Patients.clear();
        const auto path = fDir / ("r" + std::to_string(samples) + ".zar");
        WriteCardRecording(path, TRecordingCard{1, "Petrova", 0, {}, {}, "after a run", samples});
        TBsecRecordFile file(path, rfmRead);
        // Because of this, the 42,500-sample file falls just short and is refused, while the
        // 42,501-sample one reaches the limit exactly and is shown.
        ASSERT_EQ(file.GetEcgLength(), samples - 1); // the right edge of the last sample
        EXPECT_EQ(HrvPatientOfRecording(file).Name, "Petrova");
        // Runs with no parent and the marker at 0. The command either reports the refusal through
        // the presenter or runs the HRV dialog through the runner.
        ShowRecordingHrv(nullptr, file, 0);
        if (samples == 42'500) {
            // The refusal is the only message, and no window is opened.
            EXPECT_EQ(fMessages.Texts, QStringList{ConstList().GetItems(451)});
            EXPECT_TRUE(fDialogs.Patients.empty());
        } else {
            // Beats exactly 800 ms apart leave the spectrum empty, which the window reports.
            EXPECT_FALSE(fMessages.Texts.contains(ConstList().GetItems(451)));
            // Exactly one HRV window is opened, and its patient comes from the recording's card.
            ASSERT_EQ(fDialogs.Patients.size(), 1u);
            EXPECT_EQ(fDialogs.Patients[0].Name, "Petrova");
            EXPECT_EQ(fDialogs.Patients[0].Comment, "after a run");
            EXPECT_EQ(fDialogs.Patients[0].Sex, stMale);
        }
    }
}

TEST_F(RecordingHrvTest, WindowSpeaksTheChosenLanguage) {
    const auto path = fDir / "long.zar";
    WriteCardRecording(path, TRecordingCard{1, "Petrova", 0, {}, {}, "", 42'501});
    TBsecRecordFile file(path, rfmRead);
    struct TCase {
        const char* File;
        const char* Title;
        const char* Chart;
    };
    for (const TCase& c :
         {TCase{"eng.xml", "HRV analysis", "Rhythmogram"}, TCase{"ukr.xml", "Аналіз ВСР", "Кардіоритмограма"},
          TCase{"rus.xml", "Анализ ВРС", "Кардиоритмограмма"}}) {
        // The language applies only inside this iteration. Clearing the titles lets each call's
        // pair, the dialog title and then the chart title, be compared on its own.
        TLanguageScope language(c.File);
        fDialogs.Titles.clear();
        ShowRecordingHrv(nullptr, file, 0);
        EXPECT_EQ(fDialogs.Titles, (QStringList{QString::fromUtf8(c.Title), QString::fromUtf8(c.Chart)}))
            << c.File;
    }
}

} // namespace
} // namespace kestrova::test
