/*
 * Tests the ECG report form end to end: which strip durations a recording and sweep speed offer
 * and where strips start, and how strip heights fit the page. It also covers how traces are drawn
 * around gaps and when flipped, guards against bad rates and values, how first-page free space
 * grows the conclusion, and which values report variables take from the info record. Signals are
 * fakes from Signal; SetEcgProcessor lays the pages out, which are then read through Pages and
 * PageTexts, rendered with Render, or saved as PDF. Saved PDFs are read back with poppler's
 * command-line tools, and those tests are skipped when the tools are missing.
 */
#include "ui/Report.h"

#include "platform/vadazo/VadAzoSignal.h"
#include "support/FakeEcgSignal.h"
#include "support/LanguageScope.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"
#include "ui/DialogServices.h"
#include "ui/HrvFrm.h"
#include "ui/yLocl.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Sets the user's locale for one test.
class TLocaleScope {
public:
    // The destructor sets the C locale, not the one in force before the scope.
    explicit TLocaleScope(const QLocale& aLocale) { QLocale::setDefault(aLocale); }
    ~TLocaleScope() { QLocale::setDefault(QLocale::c()); }
};

std::unique_ptr<TFakeEcgSignal> Signal(std::int32_t aChannels, std::int32_t aRate, std::int32_t aLength) {
    // Each channel's sample at time t is t mod 97, a sawtooth that never reaches the gap value
    // 32,767 used further down.
    auto signal = std::make_unique<TFakeEcgSignal>();
    signal->ChannelCount = aChannels;
    signal->MeasFreq = aRate;
    signal->Length = aLength;
    signal->EcgAt = [](std::int32_t, std::int32_t t) { return t % 97; };
    return signal;
}

QStringList Items(const QComboBox& aBox) {
    QStringList items;
    for (int i = 0; i < aBox.count(); ++i)
        items.append(aBox.itemText(i));
    return items;
}

std::vector<const TStripView*> Strips(const TReportForm& aForm) {
    // Flattens the strips of all pages in page order, so the first strip of page 2 follows the
    // last strip of page 1.
    std::vector<const TStripView*> strips;
    for (const TReportPage& page : aForm.Pages())
        for (const auto& strip : page.Strips)
            strips.push_back(strip.get());
    return strips;
}

// One layout scenario: Length is in samples at 250 Hz, SpeedIndex selects the sweep speed in its
// combo box, Starts lists each strip's expected first sample, and Samples is the length of a full
// strip.
struct TLayoutCase {
    const char* Name;
    std::int32_t Length;
    int SpeedIndex;
    bool FromStart;
    std::int32_t Start;
    int DurationIndex; // -1: the last, selected when the list is filled
    QStringList CItems;
    QStringList RussianItems;
    std::vector<std::int32_t> Starts;
    std::int32_t Samples;
};

class ReportLayout : public ::testing::TestWithParam<QLocale::Language> {};

// Every strip holds 175 mm of trace, so its duration is 175 mm over the speed: 3.5 s at 50 mm/s,
// or 875 samples at 250 Hz. The durations offered are multiples of that, up to the first at or
// past the recording (10 s gives 3.5, 7 and 10.5), and the last is selected. So 2,500 samples
// yield strips at 0, 875 and 1,750; at 200 mm/s a strip is 218.75 samples, rounded to 219.
TEST_P(ReportLayout, DurationsAndStripStarts) {
    EnsureQApplication();
    // Run once in the C locale and once in Russian, where the durations show a decimal comma.
    const bool russian = GetParam() == QLocale::Russian;
    TLocaleScope locale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
    const TLayoutCase cases[] = {
        {"10 s at 50 mm/s",
         2'500,
         3,
         true,
         0,
         -1,
         {"3.5", "7", "10.5"},
         {"3,5", "7", "10,5"},
         {0, 875, 1'750},
         875},
        {"the first duration", 2'500, 3, true, 0, 0, {"3.5", "7", "10.5"}, {"3,5", "7", "10,5"}, {0}, 875},
        {"25 mm/s from sample 5,000",
         9'000,
         2,
         false,
         5'000,
         -1,
         {"7", "14", "21"},
         {"7", "14", "21"},
         {5'000, 6'750, 8'500},
         1'750},
        {"6.25 mm/s", 2'500, 0, true, 0, -1, {"28"}, {"28"}, {0}, 7'000},
        {"200 mm/s",
         500,
         5,
         true,
         0,
         1,
         {"0.875", "1.75", "2.625"},
         {"0,875", "1,75", "2,625"},
         {0, 219},
         219},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto signal = Signal(1, 250, c.Length);
        TReportForm form;
        form.SweepSpeedComboBox()->setCurrentIndex(c.SpeedIndex);
        form.FromRecordStartCheckBox()->setChecked(c.FromStart);
        form.SetStartTimeCount(c.Start);
        form.SetEcgProcessor(signal.get());
        EXPECT_EQ(Items(*form.DurationComboBox()), russian ? c.RussianItems : c.CItems);
        EXPECT_EQ(form.DurationComboBox()->currentIndex(), form.DurationComboBox()->count() - 1);
        // -1 keeps the automatically selected last duration; any other index lays the strips out
        // again, as the starts of the second and fifth cases show.
        if (c.DurationIndex >= 0) form.DurationComboBox()->setCurrentIndex(c.DurationIndex);
        std::vector<std::int32_t> starts;
        for (const TStripView* strip : Strips(form)) {
            starts.push_back(strip->FirstSample());
            ASSERT_EQ(strip->Channels().Count(), 1);
            // A strip holds a full strip or what is left of the recording: the third strip of
            // 2,500 samples holds min(875, 2,500 - 1,750) = 750.
            EXPECT_EQ(strip->Channels().Channel(0).size(),
                      static_cast<std::size_t>(std::min(c.Samples, c.Length - strip->FirstSample())));
        }
        EXPECT_EQ(starts, c.Starts);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ReportLayout, ::testing::Values(QLocale::C, QLocale::Russian));

// A 600 s recording is offered at most 120 s. Since 120 / 3.5 is about 34.3, the list runs to 35
// entries ending at 122.5, and 35 strips are laid out, the last at 34 * 875 = 29,750.
TEST(ReportLayout, LongRecordingOffersAtMost120Seconds) {
    EnsureQApplication();
    auto signal = Signal(1, 250, 250 * 600);
    TReportForm form;
    form.SetEcgProcessor(signal.get());
    EXPECT_DOUBLE_EQ(form.GetRecordLength(), 120.0);
    ASSERT_EQ(form.DurationComboBox()->count(), 35);
    EXPECT_EQ(form.DurationComboBox()->currentText(), "122.5");
    EXPECT_EQ(Strips(form).size(), 35U);
    EXPECT_EQ(Strips(form).back()->FirstSample(), 34 * 875);
}

// Bipolar leads are numbered Ch1 to Ch14; monopolar ones take the twelve standard lead names.
TEST(ReportLayout, ChannelCaptions) {
    TChannels channels;
    channels.SetEcgLeadSystem(esBipolar);
    ASSERT_EQ(channels.ChannelsCaptions().size(), 14);
    EXPECT_EQ(channels.ChannelsCaptions().front(), "Ch1");
    EXPECT_EQ(channels.ChannelsCaptions().back(), "Ch14");
    channels.SetEcgLeadSystem(esMonopolar);
    EXPECT_EQ(channels.ChannelsCaptions(),
              (QStringList{"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"}));
}

// A strip is one slice per channel plus one more slice and 4 mm: 6 channels at 18.3 mm give 7 *
// 18.3 + 4 = 132.1, which the last check confirms. From 13 channels on the slice shrinks so the
// strip still fits under the footer: 261 / 14 for 13 channels and 261 / 15 for 14. The 20 s
// recordings give six 3.5 s strips.
TEST(ReportLayout, StripHeightsFitThePage) {
    EnsureQApplication();
    struct Case {
        std::int32_t Channels;
        double Slice;
    };
    for (const Case c :
         {Case{1, 20}, Case{6, 18.3}, Case{12, 20}, Case{13, 261.0 / 14}, Case{14, 261.0 / 15}}) {
        SCOPED_TRACE(c.Channels);
        auto signal = Signal(c.Channels, 250, 250 * 20);
        TReportForm form;
        form.SetEcgProcessor(signal.get());
        const auto strips = Strips(form);
        ASSERT_EQ(strips.size(), 6U); // 20 s at 50 mm/s
        for (const TStripView* strip : strips) {
            EXPECT_NEAR(strip->SliceHeight(), c.Slice, 1e-9);
            EXPECT_NEAR(strip->Height, (c.Channels + 1) * c.Slice + 4, 1e-9);
            EXPECT_EQ(strip->Channels().Count(), c.Channels); // no lead left out
            EXPECT_LE(strip->Top + strip->Height, cPageHeight - cPageMarginTop - cPageFooterHeight + 1e-6);
        }
        // Every strip is placed, each after the one before.
        for (std::size_t i = 1; i < strips.size(); ++i)
            EXPECT_EQ(strips[i]->FirstSample(), strips[i - 1]->FirstSample() + 875);
    }
    auto six = Signal(6, 250, 2'500);
    TReportForm form;
    form.SetEcgProcessor(six.get());
    EXPECT_NEAR(Strips(form).front()->Height, 132.1, 1e-9);
}

// The strip alone on a white image at 10 dots per mm; the strip's top-left corner at (0, 0).
QImage Render(const TStripView& aStrip) {
    // 200 mm wide at 10 dots per mm, and one dot taller than the strip.
    QImage image(2'000, static_cast<int>(aStrip.Height * 10) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    aStrip.Draw(painter, 10);
    return image;
}

bool Dark(const QImage& aImage, int x, int y) {
    return qGray(aImage.pixel(x, y)) < 128;
}

// One 875-sample strip with the paper grid off. The first sample is 1,000, and samples 400 to 499
// hold 32,767, which the strip treats as a gap. A sample's x is 15 mm plus 0.2 mm per sample at 50
// mm/s and 250 Hz, and the base line lies 24 mm down. So sample 300 inks (750, 240) and sample 450
// leaves (1,050, 240) white.
TEST(ReportStrip, TracesBreakAtGapsAndStartAtTheMargin) {
    EnsureQApplication();
    auto signal = Signal(1, 250, 875);
    signal->Ecg = {TIntArray(875, 0)};
    signal->Ecg[0][0] = 1'000; // 1 mV: 10 mm above the base line
    std::fill(signal->Ecg[0].begin() + 400, signal->Ecg[0].begin() + 500, 32'767);
    TReportForm form;
    // Without the paper, grid lines cannot darken the sampled pixels.
    form.SetPaintPaper(false);
    form.SetEcgProcessor(signal.get());
    ASSERT_EQ(Strips(form).size(), 1U);
    TStripView strip;
    // Assign copies the laid-out strip, and placing it at (0, 0) maps it onto the image corner.
    // GetData reads the samples again, as it must after each change to the signal below.
    strip.Assign(*Strips(form).front());
    strip.Left = 0;
    strip.Top = 0;
    strip.GetData();
    const QImage image = Render(strip);
    const int x0 = 150;                                // 15 mm
    const int baseLine = 240;                          // 4 mm + one 20 mm slice
    EXPECT_TRUE(Dark(image, x0, baseLine - 100));      // the first sample, at the left margin
    EXPECT_TRUE(Dark(image, x0 + 2 * 300, baseLine));  // 2 dots a sample at 50 mm/s
    EXPECT_FALSE(Dark(image, x0 + 2 * 450, baseLine)); // the gap
    EXPECT_TRUE(Dark(image, x0 + 2 * 600, baseLine));

    // Flipped: the first sample stands below the base line.
    signal->FlipValue = true;
    strip.GetData();
    const QImage flipped = Render(strip);
    EXPECT_TRUE(Dark(flipped, x0, baseLine + 100));
    // Flipped, the first sample's ink lies below the line, and one dot to the right, 10 mm above
    // the line, stays white.
    EXPECT_FALSE(Dark(flipped, x0 + 1, baseLine - 100));

    // Every sample is the gap value, so nothing is drawn along the base line across 150 mm of
    // trace.
    signal->Ecg = {TIntArray(875, 32'767)};
    strip.GetData();
    const QImage gaps = Render(strip);
    for (int x = x0 + 200; x < x0 + 1'700; ++x)
        ASSERT_FALSE(Dark(gaps, x, baseLine)) << x;
}

// Zero and negative rates, zero and negative millivolt values, a near-zero millivolt value with a
// huge sample, and a huge negative sample must all lay out, preview and render.
// SetExpression("10") on a detached strip makes it start at sample 10.
TEST(ReportStrip, BadRatesAndValuesDoNotDivideByZero) {
    EnsureQApplication();
    struct Case {
        std::int32_t Rate;
        float Millivolt;
        std::int32_t Value;
    };
    for (const Case c : {Case{0, 1000, 5}, Case{-250, 1000, 5}, Case{250, 0, 5}, Case{250, -3, 5},
                         Case{250, 1e-30F, 2'000'000'000}, Case{250, 1000, -2'000'000'000}}) {
        auto signal = Signal(2, c.Rate, 2'500);
        signal->MillivoltValue = c.Millivolt;
        signal->EcgAt = [&c](std::int32_t, std::int32_t) { return c.Value; };
        TReportForm form;
        form.SetEcgProcessor(signal.get());
        form.ShowPreview();
        TStripView strip;
        strip.SetEcgProcessor(signal.get());
        strip.SetExpression("10");
        strip.GetData();
        EXPECT_EQ(strip.FirstSample(), 10);
        Render(strip);
    }
    // With no processor the form lays out no strips and offers no durations, and an empty strip
    // has no channels yet still draws.
    TReportForm form;
    form.ShowPreview();
    EXPECT_TRUE(Strips(form).empty());
    EXPECT_EQ(form.DurationComboBox()->count(), 0);
    TStripView strip;
    strip.GetData();
    EXPECT_EQ(strip.Channels().Count(), 0);
    Render(strip);
}

TEST(ReportTitle, FreeSpaceIsResetAndTheTemplateNeverGrows) {
    EnsureQApplication();
    auto six = Signal(6, 250, 2'500);
    auto twelve = Signal(12, 250, 2'500);
    TReportForm form;
    form.SetEcgProcessor(six.get());
    // The 132.1 mm strip leaves room on the first page: the conclusion takes it.
    const double free = form.FreeSpace();
    EXPECT_GT(free, 0);
    EXPECT_NEAR(form.ConclusionValueHeight(), cConclusionHeight + free, 1e-9);
    // A second preview must not add the free space again.
    form.ShowPreview();
    EXPECT_NEAR(form.ConclusionValueHeight(), cConclusionHeight + free, 1e-9);
    // The grown conclusion leaves the first page's strip where it was.
    EXPECT_EQ(form.Pages()[0].Strips.size(), 1U);
    EXPECT_EQ(form.TotalPages(), 2);
    // A 264 mm strip does not fit after the information block: nothing is left to fill.
    form.SetEcgProcessor(twelve.get());
    EXPECT_EQ(form.FreeSpace(), 0);
    EXPECT_NEAR(form.ConclusionValueHeight(), cConclusionHeight, 1e-9);
    EXPECT_LE(cPageMarginTop + form.TitleHeight(), cPageHeight - cPageMarginTop - cPageFooterHeight);
    EXPECT_TRUE(form.Pages()[0].Strips.empty());
    EXPECT_EQ(form.TotalPages(), 4);
}

// CRLF and LF both end a line, and an empty line is kept as an empty text; each line becomes its
// own text on the first page, marked by its memo name.
TEST(ReportTitle, ConclusionKeepsItsLinesAndBlankLines) {
    EnsureQApplication();
    auto signal = Signal(3, 250, 2'500);
    TReportForm form;
    form.SetConclusion(QString::fromUtf8("Ритм синусовый.\r\n\r\nЧСС 72.\nБез изменений."));
    form.SetEcgProcessor(signal.get());
    QStringList lines;
    for (const TReportText& text : form.Pages()[0].Texts)
        if (text.Memo == "ConclusionValueMemo") lines.append(text.Text);
    EXPECT_EQ(lines, (QStringList{"Ритм синусовый.", "", "ЧСС 72.", "Без изменений."}));
    // A word wider than the line is broken inside rather than cut at the margin.
    form.SetConclusion(QString(400, 'W'));
    form.ShowPreview();
    lines.clear();
    for (const TReportText& text : form.Pages()[0].Texts)
        if (text.Memo == "ConclusionValueMemo") lines.append(text.Text);
    EXPECT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(QString()), QString(400, 'W'));
}

// Fills the fields the report reads. A specified duration of 90,061 s is 25 h 1 min 1 s, printed
// 25:01:01, so hours go past 24; the record id lies near the top of the unsigned 64-bit range.
TFileInfoRec InfoRecord() {
    TFileInfoRec rec;
    rec.rEcgMeasFreq = 250;
    rec.rEcgChannelCount = 3;
    rec.rOneMillivoltValue = 1000;
    rec.rEcgLength = 2'500;
    rec.rStartRecordTime = EncodeDate(2026, 3, 1) + EncodeTime(10, 20, 30, 0);
    rec.rBirthDate = EncodeDate(1970, 5, 17);
    rec.rHeight = 180;
    rec.rRecordId = 0xFFFF'FFFF'FFFF'FFF0ULL;
    rec.rSpecifiedDuration = 90'061;
    rec.rCableCode = 13;
    StringToByteArray("Коваленко Ірина", rec.rName);
    StringToByteArray("Dr Who", rec.rDoctor);
    StringToByteArray("Clinic 7", rec.rOrganization);
    StringToByteArray("KV-100", rec.rRecorderModel);
    StringToByteArray("1234", rec.rRecorderSerialNo);
    return rec;
}

// Variable names match in any letter case. An unset weight answers 0, and an unknown name an
// invalid QVariant. The record's unset gender maps to row 27, gender 1 to row 28 and gender 2 to
// no value; cable code 13 maps to row 52, and 5 and 0 to row 53.
TEST(ReportVariables, AnsweredFromTheInfoRecord) {
    EnsureQApplication();
    TFileInfoRec rec = InfoRecord();
    TFileInfo info(rec);
    TReportForm form;
    form.SetEcgInfo(&info);
    form.SetConclusion("Sinus rhythm");
    struct Case {
        const char* Name;
        QVariant Value;
    };
    const Case cases[] = {
        {"EcgMeasFreq", 250},
        {"ecgchannelcount", 3},
        {"OneMillivoltValue", 1000.0},
        {"Name", QString::fromUtf8("Коваленко Ірина")},
        {"DOCTOR", QString("Dr Who")},
        {"Height", 180},
        {"Weight", 0},
        {"RecordId", QVariant::fromValue<qulonglong>(0xFFFF'FFFF'FFFF'FFF0ULL)},
        {"SpecifiedDuration", QString("25:01:01")},
        {"CableCode", ConstList().GetItems(52)},
        {"Gender", ConstList().GetItems(27)},
        {"Conclusion", QString("Sinus rhythm")},
        {"StartRecordTime", rec.rStartRecordTime},
        {"NoSuchVariable", QVariant()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form.ReportGetValue(c.Name), c.Value) << c.Name;

    struct GenderCase {
        std::int32_t Gender;
        std::int32_t Cable;
        QVariant GenderText;
        QVariant CableText;
    };
    for (const GenderCase& c : {GenderCase{1, 5, ConstList().GetItems(28), ConstList().GetItems(53)},
                                GenderCase{2, 0, QVariant(), ConstList().GetItems(53)}}) {
        rec.rGender = c.Gender;
        rec.rCableCode = c.Cable;
        TFileInfo other(rec);
        form.SetEcgInfo(&other);
        EXPECT_EQ(form.ReportGetValue("Gender"), c.GenderText);
        EXPECT_EQ(form.ReportGetValue("CableCode"), c.CableText);
    }
}

// A specified duration wins. Without one, length over rate prints as hh:mm:ss: 23,750 / 250 = 95 s
// gives 00:01:35, and 925,000 / 250 = 3,700 s gives 01:01:40. A rate of 0 gives an empty string.
TEST(ReportVariables, DurationIsTheSpecifiedOneElseTheRecordedLength) {
    EnsureQApplication();
    struct TCase {
        std::int32_t Specified;
        std::int32_t Length;
        std::int32_t Rate;
        QString Text;
    };
    // A live recording specifies no duration: its recorded length is printed.
    for (const TCase& c : {TCase{90'061, 2'500, 250, "25:01:01"}, TCase{0, 23'750, 250, "00:01:35"},
                           TCase{0, 250 * 3'700, 250, "01:01:40"}, TCase{0, 2'500, 0, ""}}) {
        TFileInfoRec rec = InfoRecord();
        rec.rSpecifiedDuration = c.Specified;
        rec.rEcgLength = c.Length;
        rec.rEcgMeasFreq = c.Rate;
        TFileInfo info(rec);
        TReportForm form;
        form.SetEcgInfo(&info);
        EXPECT_EQ(form.ReportGetValue("SpecifiedDuration").toString().toStdString(), c.Text.toStdString())
            << c.Specified << " " << c.Length;
    }
}

// The text of one page of a PDF file, through poppler's pdftotext.
QString PdfText(const QString& aFile, int aPage = 0) {
    // -layout keeps columns on their lines; with aPage above 0 only that page is extracted. "-"
    // sends the text to standard output, and the wait is capped at 60 s.
    QProcess p;
    QStringList args{"-layout"};
    if (aPage > 0) args << "-f" << QString::number(aPage) << "-l" << QString::number(aPage);
    p.start("pdftotext", args << aFile << "-");
    p.waitForFinished(60'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString PdfInfo(const QString& aFile) {
    QProcess p;
    p.start("pdfinfo", {aFile});
    p.waitForFinished(60'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF tests skip unless both tools are on the path.
bool HavePoppler() {
    return !QStandardPaths::findExecutable("pdftotext").isEmpty() &&
           !QStandardPaths::findExecutable("pdfinfo").isEmpty();
}

// One word of a PDF page as poppler places it, in points from the page's top-left corner.
struct TPdfWord {
    int Page;
    QRectF Box;
    QString Text;
};

// -bbox writes XHTML with one page tag per page and one word tag per word with its box. The
// pattern matches either tag, and each page tag advances the counter, so pages number from 1.
std::vector<TPdfWord> PdfWords(const QString& aFile) {
    QProcess p;
    p.start("pdftotext", {"-bbox", aFile, "-"});
    p.waitForFinished(60'000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression tag("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" "
                                        "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
    std::vector<TPdfWord> words;
    int page = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith("<page")) {
            ++page;
            continue;
        }
        words.push_back({page,
                         QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                         m.captured(5)});
    }
    return words;
}

// 72 points per inch over 25.4 mm per inch: 210 mm gives about 595.3 points, the A4 width pdfinfo
// reports.
double Points(double aMm) {
    return aMm * 72 / 25.4;
}

// A 60 s three-channel recording takes at least three pages. The first page holds the information
// block with the record's values and the page count, and later pages carry a header line instead.
// With the block turned off, every page starts with the header.
TEST(ReportPdf, PageRules) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    EnsureQApplication();
    TempDir dir;
    TFileInfo info(InfoRecord());
    auto signal = Signal(3, 250, 250 * 60);
    TReportForm form;
    form.SetEcgInfo(&info);
    form.SetEcgProcessor(signal.get());
    ASSERT_GE(form.TotalPages(), 3);
    const QString n = QString::number(form.TotalPages());
    const QString pdf = QString::fromStdString((dir / "report.pdf").string());
    ASSERT_TRUE(form.SaveToPdf(pdf));

    const QString infoText = PdfInfo(pdf);
    EXPECT_TRUE(infoText.contains(QRegularExpression("Pages:\\s+" + n + "\\n"))) << infoText.toStdString();
    EXPECT_TRUE(infoText.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842 pts \\(A4\\)")))
        << infoText.toStdString();

    const QString first = PdfText(pdf, 1);
    for (const char* expected : {"Коваленко Ірина", "17.05.1970", "180 см", "25:01:01", "01.03.2026",
                                 "10:20:30", "KV-100 #1234", "Clinic 7", "Dr Who/", "www.brevant.example"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(expected))) << expected << "\n" << first.toStdString();
    EXPECT_TRUE(first.contains("Страница: 1 из " + n)) << first.toStdString();
    EXPECT_FALSE(first.contains("Пациент: ")); // no page header under the information block
    // Empty values print no placeholder text: their lines are left to fill in by hand.
    EXPECT_FALSE(first.contains("[")) << first.toStdString();
    EXPECT_FALSE(first.contains(" кг"));
    EXPECT_TRUE(first.contains("Масштаб 10 мм/мВ Скорость 50 мм/с"));
    // The scale line stands clear of its strip's grid.
    std::vector<QRectF> grids;
    // Each strip's grid in points, from its left and top margins to its right and bottom edges.
    for (const auto& strip : form.Pages()[0].Strips)
        grids.emplace_back(
            QPointF(Points(strip->Left + strip->MarginLeft()), Points(strip->Top + strip->MarginTop())),
            QPointF(Points(strip->Left + strip->Width), Points(strip->Top + strip->Height)));
    ASSERT_FALSE(grids.empty());
    int scaleWords = 0;
    // The four words of the scale line appear once per strip on page 1, each clear of every grid.
    for (const TPdfWord& w : PdfWords(pdf)) {
        if (w.Page != 1) continue;
        for (const char* part : {"Масштаб", "мм/мВ", "Скорость", "мм/с"})
            if (w.Text == QString::fromUtf8(part)) {
                ++scaleWords;
                for (const QRectF& grid : grids)
                    EXPECT_FALSE(w.Box.intersects(grid)) << part;
            }
    }
    EXPECT_EQ(scaleWords, 4 * static_cast<int>(grids.size()));

    const QString second = PdfText(pdf, 2);
    EXPECT_TRUE(second.contains(QString::fromUtf8("Пациент: Коваленко Ірина"))) << second.toStdString();
    EXPECT_TRUE(second.contains("01.03.2026 10:20:30"));
    EXPECT_TRUE(second.contains("Страница: 2 из " + n));
    EXPECT_FALSE(second.contains(QString::fromUtf8("Дата рождения")));

    // Without the information block every page starts with the header.
    form.PrintTitleCheckBox()->click();
    ASSERT_TRUE(form.SaveToPdf(pdf));
    for (int page = 1; page <= form.TotalPages(); ++page) {
        const QString text = PdfText(pdf, page);
        EXPECT_TRUE(text.contains(QString::fromUtf8("Пациент: Коваленко Ірина"))) << page;
        EXPECT_TRUE(text.contains(QString("Страница: %1 из %2").arg(page).arg(form.TotalPages()))) << page;
    }
}

// Eight monopolar channels at 500 Hz for 12 s are written to disk and read back through the signal
// class. That gives four 3.5 s strips of 1,750 samples, whose channel buffers must equal what the
// signal returns for the same start. The PDF must carry the patient stored in the recording, the
// conclusion and the lead names.
TEST(ReportPdf, RecordingReadThroughTheCompanionLibrary) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    EnsureQApplication();
    TempDir dir;
    const TRecordingShape shape{8, 500, esMonopolar, 0};
    WriteTestRecording(dir / "rec.zar", shape, 500 * 12);
    TVadAzoSignal signal(dir / "rec.zar");
    TReportForm form;
    form.SetEcgInfo(&signal.Info());
    form.SetConclusion("Ритм синусовый");
    form.SetEcgProcessor(&signal);
    const auto strips = Strips(form);
    ASSERT_EQ(strips.size(), 4U); // 12 s at 50 mm/s: 3.5 s strips
    for (const TStripView* strip : strips) {
        ASSERT_EQ(strip->Channels().Count(), 8);
        EXPECT_EQ(strip->Channels().ChannelsCaptions()[2], "III");
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(strip->Channels().Channel(ch),
                      signal.GetEcgChannelBuf(ch, strip->FirstSample(), 1'750));
    }
    const QString pdf = QString::fromStdString((dir / "rec.pdf").string());
    ASSERT_TRUE(form.SaveToPdf(pdf));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QString::fromUtf8("Петренко Ольга"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Ритм синусовый")));
    EXPECT_TRUE(text.contains("aVF"));
}

// The texts of a report, one line each: "<aWord> 01." to "<aWord> NN.".
QString NumberedLines(const char* aWord, int aCount) {
    QStringList lines;
    for (int i = 1; i <= aCount; ++i)
        lines.append(QString("%1 %2.").arg(QString::fromUtf8(aWord)).arg(i, 2, 10, QChar('0')));
    return lines.join('\n');
}

// Conclusions of 30 to 150 lines, and notes of 70 or 80 lines, overflow the first page. Each
// numbered line must appear once, in order, above the footer. The doctor's signature must come
// after the last numbered line, and every page after the first must open with the header.
TEST(ReportPdf, TallTextsGoOnOverTheFollowingPages) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    EnsureQApplication();
    TempDir dir;
    struct TCase {
        int NoteLines;
        int ConclusionLines;
    };
    for (const TCase c :
         {TCase{0, 30}, TCase{0, 52}, TCase{0, 60}, TCase{0, 150}, TCase{80, 10}, TCase{70, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << c.NoteLines << " note lines, " << c.ConclusionLines << " conclusion lines");
        TFileInfoRec rec = InfoRecord();
        // The record keeps 511 characters of note: short lines.
        StringToByteArray(NumberedLines("N", c.NoteLines).toStdString(), rec.rNote);
        TFileInfo info(rec);
        auto signal = Signal(3, 250, 250 * 10);
        TReportForm form;
        form.SetEcgInfo(&info);
        form.SetConclusion(NumberedLines("Заключение", c.ConclusionLines));
        form.SetEcgProcessor(signal.get());
        const QString pdf = QString::fromStdString((dir / "tall.pdf").string());
        ASSERT_TRUE(form.SaveToPdf(pdf));

        // Every line is printed once, in order, and above the page footer.
        const std::vector<TPdfWord> words = PdfWords(pdf);
        const double footer = Points(cPageHeight - cPageMarginTop - cPageFooterHeight);
        for (const auto& [word, count] :
             {std::pair{"N", c.NoteLines}, std::pair{"Заключение", c.ConclusionLines}}) {
            std::vector<std::string> numbers;
            for (std::size_t i = 0; i < words.size(); ++i)
                if (words[i].Text == QString::fromUtf8(word) && i + 1 < words.size()) {
                    numbers.push_back(words[i + 1].Text.toStdString());
                    EXPECT_LE(words[i].Box.bottom(), footer) << word << " on page " << words[i].Page;
                }
            std::vector<std::string> expected;
            for (int i = 1; i <= count; ++i)
                expected.push_back(QString("%1.").arg(i, 2, 10, QChar('0')).toStdString());
            EXPECT_EQ(numbers.size(), expected.size()) << word;
            EXPECT_EQ(numbers, expected) << word;
        }
        // The signature follows the conclusion's last line, on the same page or a later one.
        const auto signature = std::find_if(words.begin(), words.end(),
                                            [](const TPdfWord& w) { return w.Text.endsWith("Who/"); });
        ASSERT_NE(signature, words.end());
        EXPECT_LE(signature->Box.bottom(), footer);
        const auto last = std::find_if(words.rbegin(), words.rend(), [](const TPdfWord& w) {
            return w.Text == QString::fromUtf8("Заключение") || w.Text == "N";
        });
        if (last != words.rend()) {
            EXPECT_TRUE(signature->Page > last->Page ||
                        (signature->Page == last->Page && signature->Box.top() >= last->Box.bottom()));
        }
        // Nothing of the prepared pages runs over the footer.
        for (const TReportPage& page : form.Pages()) {
            for (const TReportText& text : page.Texts)
                EXPECT_LE(text.Mm.bottom(), cPageHeight - cPageMarginTop - cPageFooterHeight + 1e-6)
                    << text.Text.toStdString();
            for (const auto& strip : page.Strips)
                EXPECT_LE(strip->Top + strip->Height,
                          cPageHeight - cPageMarginTop - cPageFooterHeight + 1e-6);
        }
        // Every page but the first starts with the page header.
        for (std::size_t i = 1; i < form.Pages().size(); ++i)
            EXPECT_TRUE(form.Pages()[i].Header) << i;
    }
}

// A record whose texts outgrow their boxes: long names of the patient, the doctor and the
// institution, a recorder that needs two lines and an address with no space to break at.
TFileInfoRec LongValues() {
    TFileInfoRec rec = InfoRecord();
    StringToByteArray("Константинопольская-Иванова Александра Владимировна", rec.rName);
    StringToByteArray("Иванова-Петровская Мария Сергеевна", rec.rDoctor);
    StringToByteArray("Городская клиническая больница скорой медицинской помощи № 1 имени Николая "
                      "Ивановича Пирогова",
                      rec.rOrganization);
    StringToByteArray("ул. Большая Садовая, д. 302-бис, кв. 50, г. Москва", rec.rOrganizationAddress);
    StringToByteArray("Simulated recorder Holter", rec.rRecorderModel);
    StringToByteArray("900070", rec.rRecorderSerialNo);
    StringToByteArray("konstantinopolskaya.ivanova.aleksandra@example-hospital.org", rec.rEmail);
    StringToByteArray("Повторная запись после коррекции терапии, жалобы на перебои в работе сердца",
                      rec.rRecordComment);
    rec.rCableCode = 5;
    return rec;
}

// The languages a report is printed in: the built-in texts and each language document.
const char* const cReportLanguages[] = {"", "eng.xml", "rus.xml", "ukr.xml"};

// Where a one-line text of a page puts its ink across the page, mm.
std::pair<double, double> InkRange(const TReportText& aText, const QFontMetricsF& aMetrics) {
    // The metrics come from a device at 10 dots per mm, so dividing by 10 gives mm; the alignment
    // decides which side of the box the ink starts from.
    const double width = aMetrics.horizontalAdvance(aText.Text) / 10;
    if (aText.Align & Qt::AlignRight) return {aText.Mm.right() - width, aText.Mm.right()};
    if (aText.Align & Qt::AlignHCenter)
        return {aText.Mm.center().x() - width / 2, aText.Mm.center().x() + width / 2};
    return {aText.Mm.left(), aText.Mm.left() + width};
}

// Every text of the prepared pages stands whole in a box at least as tall and as wide as the
// text set in it, above the footer and clear of the strips, and texts side by side keep a
// space apart.
void ExpectTextsWhole(const TReportForm& aForm) {
    QImage device(1, 1, QImage::Format_RGB32);
    // 10,000 dots per metre is 10 per mm, so the metrics measure in tenths of a millimetre and box
    // sizes are multiplied by 10 to match.
    device.setDotsPerMeterX(10'000);
    device.setDotsPerMeterY(10'000);
    const double footer = cPageHeight - cPageMarginTop - cPageFooterHeight;
    for (int page = 0; page < aForm.TotalPages(); ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page + 1);
        const std::vector<TReportText> texts = aForm.PageTexts(page);
        for (const TReportText& text : texts) {
            if (text.Text.isEmpty()) continue;
            const std::string what = text.Memo.toStdString() + ": " + text.Text.toStdString();
            const QFontMetricsF metrics(ReportFont(text.Font), &device);
            // The text is laid out wrapped at the box's width with unlimited height; the box must
            // hold the resulting width and height.
            const QRectF need =
                metrics.boundingRect(QRectF(0, 0, text.Mm.width() * 10, 1e6), Qt::TextWordWrap, text.Text);
            EXPECT_LE(need.width(), text.Mm.width() * 10 + 1e-6) << what;
            EXPECT_LE(need.height(), text.Mm.height() * 10 + 1e-6) << what;
            // Texts that start below the footer line are not bound by it.
            if (text.Mm.top() < footer) {
                EXPECT_LE(text.Mm.bottom(), footer + 1e-6) << what;
            }
            for (const auto& strip : aForm.Pages()[static_cast<std::size_t>(page)].Strips)
                EXPECT_TRUE(text.Mm.bottom() <= strip->Top + 1e-6 ||
                            text.Mm.top() >= strip->Top + strip->Height - 1e-6)
                    << what;
        }
        // Pairs whose boxes share some height must keep at least one space between their inks,
        // measured in the narrower of the two fonts.
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const TReportText& a = texts[i];
                const TReportText& b = texts[j];
                if (a.Text.isEmpty() || b.Text.isEmpty()) continue;
                if (a.Mm.top() >= b.Mm.bottom() - 1e-6 || b.Mm.top() >= a.Mm.bottom() - 1e-6) continue;
                const QFontMetricsF ma(ReportFont(a.Font), &device);
                const QFontMetricsF mb(ReportFont(b.Font), &device);
                const auto [aLeft, aRight] = InkRange(a, ma);
                const auto [bLeft, bRight] = InkRange(b, mb);
                const double space = std::min(ma.horizontalAdvance(' '), mb.horizontalAdvance(' ')) / 10;
                EXPECT_TRUE(aRight + space <= bLeft || bRight + space <= aLeft)
                    << a.Text.toStdString() << " | " << b.Text.toStdString();
            }
    }
}

// Each language, with and without the information block, using the long values from LongValues.
TEST(ReportText, EveryTextShowsWholeInEveryLanguage) {
    EnsureQApplication();
    for (const char* file : cReportLanguages) {
        SCOPED_TRACE(*file ? file : "built-in texts");
        std::optional<TLanguageScope> language;
        if (*file) language.emplace(file);
        TFileInfo info(LongValues());
        auto signal = Signal(3, 250, 250 * 30);
        TReportForm form;
        LocalizeForm(&form);
        form.SetEcgInfo(&info);
        form.SetConclusion(QString::fromUtf8("Ритм синусовый"));
        form.SetEcgProcessor(signal.get());
        for (const bool title : {true, false}) {
            SCOPED_TRACE(title ? "information block" : "no information block");
            if (form.PrintTitleCheckBox()->isChecked() != title) form.PrintTitleCheckBox()->click();
            ASSERT_GE(form.TotalPages(), 2);
            ExpectTextsWhole(form);
        }
    }
}

// A value of more lines than a page holds goes on over the pages line by line, none left out.
TEST(ReportText, ValueTallerThanAPageGoesOnOverThePages) {
    // Ninety numbered lines go into the record comment; the lines printed for it, gathered across
    // all pages, must rebuild the stored comment and span at least three pages.
    EnsureQApplication();
    TFileInfoRec rec = LongValues();
    StringToByteArray(NumberedLines("C", 90).toStdString(), rec.rRecordComment);
    TFileInfo info(rec);
    auto signal = Signal(3, 250, 250 * 10);
    TReportForm form;
    form.SetEcgInfo(&info);
    form.SetEcgProcessor(signal.get());
    ExpectTextsWhole(form);
    QStringList lines;
    for (int page = 0; page < form.TotalPages(); ++page)
        for (const TReportText& text : form.PageTexts(page))
            if (text.Memo == "CommentValueMemo") lines.append(text.Text);
    // The record keeps 511 characters of it; a line's closing space is not printed.
    EXPECT_EQ(lines.join(QChar(0x0A)), QString::fromStdString(info.RecordComment()).trimmed());
    EXPECT_GT(lines.size(), 80);
    EXPECT_GE(form.TotalPages(), 3);
}

// A text without its white space and hyphens: a value broken over lines reads as the value,
// wherever it was broken (poppler joins a line that ends in a hyphen to the next).
QString Unspaced(QString aText) {
    return aText.remove(QRegularExpression("[\\s-]"));
}

// The text a PDF page prints inside a box of the page (mm from its top edge and the left
// margin), without its white space and hyphens.
QString UnspacedPdfTextIn(const QString& aFile, int aPage, const QRectF& aMm) {
    // Converts the mm box to points, adding the left margin. At -r 72 poppler's pixels equal
    // points; the corner is floored and 2 points are added to the size, so glyphs on the box's
    // edge are not cut.
    const QRectF box(Points(cPageMarginLeft + aMm.left()), Points(aMm.top()), Points(aMm.width()),
                     Points(aMm.height()));
    const auto whole = [](double aPoints) { return QString::number(static_cast<int>(std::floor(aPoints))); };
    QProcess p;
    p.start("pdftotext", {"-f", QString::number(aPage), "-l", QString::number(aPage), "-r", "72", "-x",
                          whole(box.left()), "-y", whole(box.top()), "-W", whole(box.width() + 2), "-H",
                          whole(box.height() + 2), aFile, "-"});
    p.waitForFinished(60'000);
    return Unspaced(QString::fromUtf8(p.readAllStandardOutput()));
}

// The box a template text takes on a prepared page: all its lines.
QRectF MemoBox(const TReportForm& aForm, int aPage, const char* aMemo) {
    // Null when the memo prints nothing on that page, which the caller asserts against.
    QRectF box;
    for (const TReportText& text : aForm.PageTexts(aPage))
        if (text.Memo == aMemo && !text.Text.isEmpty()) box = box.isNull() ? text.Mm : box.united(text.Mm);
    return box;
}

// The long values print whole in their boxes in every language, and the page header's doctor
// never runs into the institution, whatever the length of the doctor's name.
TEST(ReportPdf, LongValuesPrintWholeAndApartInEveryLanguage) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    EnsureQApplication();
    TempDir dir;
    const QString pdf = QString::fromStdString((dir / "long.pdf").string());
    for (const char* file : cReportLanguages) {
        SCOPED_TRACE(*file ? file : "built-in texts");
        std::optional<TLanguageScope> language;
        if (*file) language.emplace(file);
        TFileInfoRec rec = LongValues();
        TFileInfo info(rec);
        auto signal = Signal(3, 250, 250 * 30);
        TReportForm form;
        LocalizeForm(&form);
        form.SetEcgInfo(&info);
        form.SetEcgProcessor(signal.get());
        ASSERT_TRUE(form.SaveToPdf(pdf));
        struct TCase {
            int Page;
            const char* Memo;
            const char* Value;
        };
        const char* patient = "Константинопольская-Иванова Александра Владимировна";
        const char* physician = "Иванова-Петровская Мария Сергеевна";
        const char* organization =
            "Городская клиническая больница скорой медицинской помощи № 1 имени Николая Ивановича Пирогова";
        for (const TCase& c :
             {TCase{0, "OrganizationValueMemo", organization}, TCase{0, "NameValueMemo", patient},
              TCase{0, "EmailValueMemo", "konstantinopolskaya.ivanova.aleksandra@example-hospital.org"},
              TCase{0, "CommentValueMemo",
                    "Повторная запись после коррекции терапии, жалобы на перебои в работе сердца"},
              TCase{0, "RecorderValueMemo", "Simulated recorder Holter #900070"},
              TCase{0, "DoctorMemo", physician}, TCase{1, "HeaderDoctorMemo", physician},
              TCase{1, "HeaderOrganizationMemo", organization}, TCase{1, "HeaderPatientMemo", patient}}) {
            const QRectF box = MemoBox(form, c.Page, c.Memo);
            ASSERT_FALSE(box.isNull()) << c.Memo;
            const QString printed = UnspacedPdfTextIn(pdf, c.Page + 1, box);
            EXPECT_TRUE(printed.contains(Unspaced(QString::fromUtf8(c.Value))))
                << c.Memo << ": " << printed.toStdString();
        }

        // The header on every page, with doctors' names that end anywhere along their column.
        form.PrintTitleCheckBox()->click();
        form.DurationComboBox()->setCurrentIndex(0);
        StringToByteArray("Городская больница", rec.rOrganization);
        for (const char* surname : {"Иванова", "Константинопольская", "Белозерская-Ковальчук"})
            for (const char* name : {"Мария", "Ольга", "Александра", "Ирина"}) {
                const QString doctor = QString::fromUtf8(surname) + ' ' + QString::fromUtf8(name) +
                                       QString::fromUtf8(" Сергеевна");
                StringToByteArray(doctor.toStdString(), rec.rDoctor);
                TFileInfo other(rec);
                // other lives for one iteration only, so ShowPreview and SaveToPdf run while it is
                // still alive.
                form.SetEcgInfo(&other);
                form.ShowPreview();
                ASSERT_TRUE(form.SaveToPdf(pdf));
                for (const TPdfWord& word : PdfWords(pdf)) {
                    for (const char* part : {"Сергеевна", "Городская"}) {
                        if (word.Text.contains(QString::fromUtf8(part))) {
                            EXPECT_EQ(word.Text.toStdString(), part) << doctor.toStdString();
                        }
                    }
                }
            }
    }
}

// Replaces the process-wide dialog runner for its lifetime and restores the previous one when
// destroyed; Execute counts print dialogs and answers accepted or rejected without showing
// anything.
class TPrintRunner : public IDialogRunner {
public:
    explicit TPrintRunner(bool aAccept) : fAccept(aAccept), fPrevious(SetDialogRunner(this)) {}
    ~TPrintRunner() override { SetDialogRunner(fPrevious); }
    int Execute(QDialog& aDialog) override {
        Dialogs += dynamic_cast<QPrintDialog*>(&aDialog) ? 1 : 0;
        return fAccept ? QDialog::Accepted : QDialog::Rejected;
    }
    int Dialogs = 0;

private:
    bool fAccept;
    IDialogRunner* fPrevious;
};

// The printer writes PDF to a file, so a cancelled dialog must leave no file and an accepted one
// must print every page.
TEST(ReportPrint, PrintsThroughTheDialog) {
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    EnsureQApplication();
    TempDir dir;
    auto signal = Signal(2, 250, 2'500);
    TReportForm form;
    form.SetEcgProcessor(signal.get());
    const QString pdf = QString::fromStdString((dir / "printed.pdf").string());
    form.Printer()->setOutputFormat(QPrinter::PdfFormat);
    form.Printer()->setOutputFileName(pdf);
    {
        TPrintRunner cancel(false);
        form.PrintBitBtn()->click();
        EXPECT_EQ(cancel.Dialogs, 1);
        EXPECT_FALSE(QFile::exists(pdf));
    }
    TPrintRunner accept(true);
    form.PrintBitBtn()->click();
    EXPECT_EQ(accept.Dialogs, 1);
    EXPECT_TRUE(PdfInfo(pdf).contains(QRegularExpression(QString("Pages:\\s+%1\\n").arg(form.TotalPages()))));
}

// Loads eng.xml from the resource directory into a language object and localizes both a report
// form and an HRV form through it.
TEST(ReportLocalization, TemplateTextsTakeTheLanguageDocument) {
    EnsureQApplication();
    TConstList table;
    table.Initialize();
    TLocl locl;
    locl.SetConstList(&table);
    auto xml = std::make_unique<TXmlObject>();
    ASSERT_TRUE(xml->LoadFromFile(std::filesystem::path(KESTROVA_RESOURCE_DIR) / "eng.xml"));
    locl.SetLangXml(std::move(xml));
    TReportForm form;
    locl.Localization(&form);
    EXPECT_EQ(form.Memo("DoctorMemo")->Memo(), QStringList{"Doctor:"});
    EXPECT_EQ(form.Memo("PageMemo")->Memo(), QStringList{"Page [Page#] of [TotalPages#]"});
    EXPECT_EQ(form.windowTitle(), "Preview");

    THrvForm hrv;
    locl.Localization(&hrv);
    EXPECT_EQ(hrv.windowTitle(), "HRV analysis");
    EXPECT_EQ(hrv.CorrectionAction()->text(), "Correction");
    EXPECT_EQ(hrv.findChild<QLabel*>("SdnnLabel")->text(), "SDNN, ms");
}

// Scrolling needs a laid-out preview, hence show and processEvents; a 360-unit downward wheel turn
// sent to the form must move the preview's scroll area down.
TEST(ReportPreview, WheelScrollsThePages) {
    EnsureQApplication();
    auto signal = Signal(12, 250, 250 * 30);
    TReportForm form;
    form.SetEcgProcessor(signal.get());
    form.resize(800, 600);
    form.show();
    QApplication::processEvents();
    auto* area = form.Preview()->findChild<QAbstractScrollArea*>();
    ASSERT_NE(area, nullptr);
    const int before = area->verticalScrollBar()->value();
    QWheelEvent wheel(QPointF(5, 5), form.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&form, &wheel);
    EXPECT_GT(area->verticalScrollBar()->value(), before);
}

} // namespace
