/*
 * Checks the Holter record length limits and the Holter parameters dialog.
 * getChannelCountByCableCode and getZarRecordMaxLength are tested through tables. The fixed-limit
 * model yields a set number of hours per channel count and compression, whatever the free space.
 * Other models derive hours from free space and round down to a multiple of six, and the result is
 * in seconds. Dialog tests swap in TPressOk, which clicks OK from inside Execute, and restore the
 * previous runner afterwards. They then follow the shown and sent durations as setters are called
 * in different orders and the compression box is toggled.
 */
#include "ui/HolterParamsFrm.h"

#include "support/QtTestApp.h"
#include "ui/DialogServices.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kestrova;

namespace {

constexpr std::int64_t cMiB = 1024 * 1024;

// Ids outside the catalogue, cCableCount and -1, give 0 channels, as do cc5CBipolar, cc7IBipolar
// and ccNone.
TEST(HolterMaxLength, ChannelCountsOfTheCables) {
    struct Case {
        TCableID cable;
        int channels;
    };
    for (const Case c :
         {Case{ccNone, 0}, Case{cc5CBipolar, 0}, Case{cc7IBipolar, 0}, Case{cc2F, 1}, Case{cc3IBipolar, 1},
          Case{cc3AS, 2}, Case{cc4IMonopolar, 2}, Case{cc5A3Bipolar, 3}, Case{cc7CBipolar, 3},
          Case{cc5IMonopolar, 3}, Case{cc7AMonopolar, 5}, Case{cc10IMonopolar, 8},
          Case{static_cast<TCableID>(cCableCount), 0}, Case{static_cast<TCableID>(-1), 0}})
        EXPECT_EQ(getChannelCountByCableCode(c.cable), c.channels) << c.cable;
}

TEST(HolterMaxLength, TableOfLimits) {
    struct Case {
        int model;
        TCableID cable;
        int freq;
        bool compress;
        std::int64_t freeSpace;
        std::int64_t hours;
    };
    // In the fixed-limit model, 3 channels allow 48 hours, or 168 compressed. One channel allows
    // 144, 2 allow 72, and 5 channels or no cable allow 24. Compression at 1000 Hz with
    // cc10AMonopolar still gives 168.
    const Case cases[] = {
        {cFixedLimitModel, cc5A3Bipolar, 250, false, 0, 48},
        {cFixedLimitModel, cc5A3Bipolar, 250, true, 0, 168},
        {cFixedLimitModel, cc10AMonopolar, 1000, true, 0, 168},
        {cFixedLimitModel, cc2F, 250, false, 0, 144},
        {cFixedLimitModel, cc3AS, 250, false, 0, 72},
        {cFixedLimitModel, cc7AMonopolar, 250, false, 0, 24},
        {cFixedLimitModel, ccNone, 250, false, 0, 24},
        // 61,132 bytes a minute: 34.76 hours, ceiling 35, down to 30.
        {100, cc3AS, 250, false, 128 * cMiB, 30},
        // 16,132 bytes a minute: 131.72, ceiling 132, already a multiple of 6.
        {100, cc3AS, 250, true, 128 * cMiB, 132},
        // Less than 6 hours fit.
        {100, cc3AS, 250, false, 16 * cMiB, 0},
        // Less than the first block: never a negative length.
        {100, cc3AS, 250, false, 100, 0},
        {100, cc3AS, 250, false, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getZarRecordMaxLength(c.model, c.cable, c.freq, c.compress, c.freeSpace), c.hours * 3600)
            << c.model << " " << c.cable << " " << c.compress << " " << c.freeSpace;
}

TEST(HolterMaxLength, ExtremeInputsStayInRange) {
    // An int-maximum rate with one byte free, or a negative rate, gives 0, while the largest free
    // space still gives a positive length.
    EXPECT_EQ(getZarRecordMaxLength(100, cc10AMonopolar, std::numeric_limits<int>::max(), false, 1), 0);
    EXPECT_EQ(getZarRecordMaxLength(100, cc3AS, -250, false, 128 * cMiB), 0);
    EXPECT_GT(getZarRecordMaxLength(100, cc3AS, 250, false, std::numeric_limits<std::int64_t>::max()), 0);
}

// Runs the dialog by pressing OK from inside the runner.
class TPressOk : public IDialogRunner {
public:
    // Counts the runs and lets fBefore act on the open dialog. It then clicks the child named
    // "OkButton" and returns whatever result that click left.
    int Execute(QDialog& aDialog) override {
        ++fRuns;
        if (fBefore) fBefore(aDialog);
        aDialog.findChild<QPushButton*>("OkButton")->click();
        return aDialog.result();
    }
    int fRuns = 0;
    std::function<void(QDialog&)> fBefore;
};

class HolterParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQApplication();
        // SetDialogRunner returns the runner it replaces, so TearDown can put it back for later
        // tests.
        fPrevious = SetDialogRunner(&fRunner);
    }
    void TearDown() override { SetDialogRunner(fPrevious); }

    TPressOk fRunner;
    IDialogRunner* fPrevious = nullptr;
};

// The fixed-limit recorder with three channels allows 48 hours uncompressed, 168 compressed.
void SetFixedMode(THolterParamsForm& form) {
    // The third argument allows compression; with false the compression box is disabled.
    form.SetMode(cFixedLimitModel, cc5A3Bipolar, true, 250, 0);
}

void SetCompressedFixed(THolterParamsForm& form, int hours) {
    SetFixedMode(form);
    form.SetCompressEcg(true);
    form.SetInvDureation(hours);
}

// The Holter start command may call the setters in either order.
TEST_F(HolterParamsTest, EitherCallOrderKeepsTheRequestedHours) {
    using TCall = std::function<void(THolterParamsForm&)>;
    // Mode, compression and hours are applied in both orders, and both times the maximum is 168
    // and the 100 hours survive to the accepted dialog.
    const TCall mode = SetFixedMode;
    const TCall compress = [](THolterParamsForm& f) { f.SetCompressEcg(true); };
    const TCall hours = [](THolterParamsForm& f) { f.SetInvDureation(100); };
    for (const auto& order :
         {std::vector<TCall>{mode, compress, hours}, std::vector<TCall>{hours, compress, mode}}) {
        THolterParamsForm form;
        for (const TCall& call : order)
            call(form);
        EXPECT_EQ(form.MaxDuration(), 168);
        ASSERT_EQ(ExecDialog(form), QDialog::Accepted);
        EXPECT_EQ(form.InvDureation(), 100);
        EXPECT_TRUE(form.CompressEcg());
    }
}

// Turning compression off lowers the shown value to 48 but keeps the request of 100, so turning it
// on again shows 100. Accepting with compression off sends 48.
TEST_F(HolterParamsTest, APassingMaximumDoesNotDestroyTheRequest) {
    THolterParamsForm form;
    SetCompressedFixed(form, 100);
    form.CompressionCheckBox()->click(); // off: 48 hours fit
    EXPECT_EQ(form.MaxDuration(), 48);
    EXPECT_EQ(form.HolterDurationEdit()->value(), 48);
    form.CompressionCheckBox()->click(); // on again
    EXPECT_EQ(form.HolterDurationEdit()->value(), 100);
    form.CompressionCheckBox()->click();
    ASSERT_EQ(ExecDialog(form), QDialog::Accepted);
    EXPECT_EQ(form.InvDureation(), 48); // what was shown is what is sent
    EXPECT_FALSE(form.CompressEcg());
}

TEST_F(HolterParamsTest, StoredDurationAboveTheMaximumIsLowered) {
    THolterParamsForm form;
    form.SetInvDureation(24);
    // With a stored 24 hours above the computed 18, accepting sends the lowered value.
    form.SetMode(100, cc3AS, false, 250, 80 * cMiB); // 21.7 hours: ceiling 22, down to 18
    EXPECT_EQ(form.MaxDuration(), 18);
    ASSERT_EQ(ExecDialog(form), QDialog::Accepted);
    EXPECT_EQ(form.InvDureation(), 18);
}

TEST_F(HolterParamsTest, TheUsersChoiceBecomesTheRequest) {
    THolterParamsForm form;
    SetCompressedFixed(form, 24);
    // The user enters 120 and toggles compression off and on. Because the maximum returns to 168,
    // the 120 survives.
    fRunner.fBefore = [](QDialog& d) {
        auto& f = static_cast<THolterParamsForm&>(d);
        f.HolterDurationEdit()->setValue(120);
        f.CompressionCheckBox()->click();
        f.CompressionCheckBox()->click();
    };
    ASSERT_EQ(ExecDialog(form), QDialog::Accepted);
    EXPECT_EQ(form.InvDureation(), 120);
}

// With a maximum of 0, OK is disabled, so TPressOk's click does nothing and the dialog is rejected
// with the stored 24 untouched. Compression raises the maximum to 12, re-enables OK and clips the
// shown value to 12.
TEST_F(HolterParamsTest, NothingFitsDisablesOk) {
    THolterParamsForm form;
    form.SetInvDureation(24);
    form.SetMode(100, cc3AS, true, 250, 16 * cMiB);
    EXPECT_EQ(form.MaxDuration(), 0);
    EXPECT_FALSE(form.OkButton()->isEnabled());
    EXPECT_EQ(ExecDialog(form), QDialog::Rejected);
    EXPECT_EQ(form.InvDureation(), 24);
    form.CompressionCheckBox()->click(); // compressed, 16 MiB holds 12 hours
    EXPECT_EQ(form.MaxDuration(), 12);
    EXPECT_TRUE(form.OkButton()->isEnabled());
    EXPECT_EQ(form.HolterDurationEdit()->value(), 12);
}

TEST_F(HolterParamsTest, CompressionSwitchFollowsTheRecorder) {
    THolterParamsForm form;
    form.SetMode(100, cc3AS, false, 250, 128 * cMiB);
    EXPECT_FALSE(form.CompressionCheckBox()->isEnabled());
    form.SetMode(100, cc3AS, true, 250, 128 * cMiB);
    EXPECT_TRUE(form.CompressionCheckBox()->isEnabled());
}

} // namespace
