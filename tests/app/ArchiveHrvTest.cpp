// The archive window's heart-rate-variability command over the recording it shows.

#include "ArchiveFrmFixture.h"
#include "app/RecordingHrv.h"
#include "ui/HrvFrm.h"

#include <QAction>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class ArchiveHrv : public test::ArchiveWindowFixture {};

TEST_F(ArchiveHrv, ShortRecordingsAreRefusedLongerOnesAnalysedForTheirPatient) {
    struct TCase {
        const char* file;
        // 42,500 samples at 250 Hz are 170 s; the pair straddles that boundary, with 42,500
        // refused and 42,501 analysed.
        std::int64_t samples; // at 250 Hz
        bool analysed;
    };
    AddArchive(fArchive);
    for (const TCase c : {TCase{"short.zar", 42'500, false}, {"long.zar", 42'501, true}}) {
        // The analysed file gets record id 2 and the short one id 1, so the two are distinct
        // recordings.
        test::WriteCardRecording(
            fArchive / c.file,
            test::TRecordingCard{c.analysed ? 2u : 1u, "Petrova", 0, {}, {}, "note", c.samples});
    }
    TArchiveForm& form = OpenWindow();
    ASSERT_TRUE(PumpUntil([&] { return form.TableList().size() == 2; }));
    for (const TCase c : {TCase{"short.zar", 42'500, false}, {"long.zar", 42'501, true}}) {
        ASSERT_TRUE(SelectListed((fArchive / c.file).string()));
        // A loaded signal for the selected row must be there before the command runs.
        ASSERT_NE(form.VadAzoSignal(), nullptr);
        fPresenter.Shown.clear();
        QStringList patients;
        // The runner finds the HRV form inside the dialog, records its patient and rejects, so no
        // analysis result goes further.
        fRunner.OnRun = [&](QDialog& aDialog) {
            if (auto* hrv = aDialog.findChild<THrvForm*>())
                patients << QString::fromStdString(hrv->Patient().Name);
            return QDialog::Rejected;
        };
        form.Action("HrvAction")->trigger();
        // A refusal is recognised as the first shown message carrying the text of row 451.
        const bool refused =
            !fPresenter.Shown.empty() && fPresenter.Shown[0].Text == ConstList().GetItems(451);
        EXPECT_EQ(refused, !c.analysed) << c.file;
        EXPECT_EQ(patients, c.analysed ? QStringList{"Petrova"} : QStringList{}) << c.file;
    }
}

} // namespace
} // namespace kestrova
