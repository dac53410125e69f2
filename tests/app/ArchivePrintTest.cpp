/*
 * Runs the archive window's print command against a fake dialog runner. The first test shows one
 * recording, moves the signal marker, and lets the runner read the report form and save it to PDF.
 * It then checks what the form received and, where pdftotext exists, that the text reached the
 * file. The second test checks that no dialog runs without a shown recording.
 */
#include "app/ArchivePrint.h"

#include "app/ArchiveCommandsFixture.h"
#include "support/SkipUnderTsan.h"
#include "ui/KV2SigView.h"
#include "ui/Report.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class ArchivePrintCommand : public test::ArchiveCommandsFixture {};

TEST_F(ArchivePrintCommand, PrintsTheShownRecordingFromTheMarkerToPdf) {
    Write("a.zar", 1, "Ivanov", 0, "Sinus rhythm");
    OpenWindow();
    SelectRows({0});
    // Selecting the row opens its recording, which the print command needs.
    ASSERT_NE(fWindow->VadAzoSignal(), nullptr);
    fWindow->SignalEditor()->SetMarkerTimeCount(120);
    const std::filesystem::path pdf = fDir / "report.pdf";
    struct TSeen {
        QString Conclusion, Name;
        std::int32_t Start = -1;
        const TEcgSignal* Source = nullptr;
        bool Saved = false;
    } seen;
    // Records what the report form got: the conclusion, the Name value, the start count, the
    // signal it reads and whether the PDF was written. Any other dialog is rejected.
    fRunner.OnRun = [&](QDialog& aDialog) {
        auto* report = qobject_cast<TReportForm*>(&aDialog);
        if (!report) return int(QDialog::Rejected);
        seen = {report->Conclusion(), report->ReportGetValue(QStringLiteral("Name")).toString(),
                report->StartTimeCount(), report->EcgProcessor(),
                report->SaveToPdf(QString::fromStdString(pdf.string()), 150)};
        return int(QDialog::Accepted);
    };
    Run("PrintAction");
    EXPECT_EQ(seen.Conclusion, QStringLiteral("Sinus rhythm"));
    EXPECT_EQ(seen.Name, QStringLiteral("Ivanov"));
    // The report starts at the marker set above, 120.
    EXPECT_EQ(seen.Start, 120);
    EXPECT_EQ(seen.Source, fWindow->FilterSignal());
    ASSERT_TRUE(seen.Saved);
    // pdftotext runs as a child process, so the text check is skipped under the thread checker and
    // where the tool is missing.
    KESTROVA_SKIP_CHILD_PROCESS_UNDER_TSAN();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) GTEST_SKIP() << "no pdftotext";
    QProcess text;
    // "-" sends the extracted text to standard output.
    text.start(QStringLiteral("pdftotext"), {QString::fromStdString(pdf.string()), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60'000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("Sinus rhythm"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Ivanov"))) << printed.toStdString();
}

TEST_F(ArchivePrintCommand, WithoutARecordingNothingIsShown) {
    // No row is selected, so no recording is shown and the report dialog never runs.
    OpenWithRecordings(1);
    Run("PrintAction");
    EXPECT_EQ(fRunner.Runs, 0);
}

} // namespace
} // namespace kestrova
