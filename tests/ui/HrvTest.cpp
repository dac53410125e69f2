/*
 * Tests the heart-rate variability window. It checks how RR intervals are taken from beats, how
 * much of a recording is read, ShowHrvForm filling the form and patient data, and the handling of
 * calculation errors. It also covers spectrum bar colours, localized chart titles, the conclusion
 * box's scroll position, histogram labels, and appending results to .csd files. Message boxes and
 * the save dialog are replaced by test doubles that install themselves when constructed and
 * restore the previous ones when destroyed, so their scope in each test decides which calls they
 * answer.
 */
#include "ui/Hrv.h"

#include "base/TextCodec.h"
#include "support/FakeEcgSignal.h"
#include "support/FirstLine.h"
#include "support/LanguageScope.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "ui/DialogServices.h"
#include "ui/HrvChart.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kestrova;
using namespace kestrova::test;

namespace {

class TRecordingPresenter : public IMessageBoxPresenter {
public:
    // Installs itself as the global presenter and keeps the previous one, restoring it in the
    // destructor.
    TRecordingPresenter() : fPrevious(SetMessageBoxPresenter(this)) {}
    ~TRecordingPresenter() override { SetMessageBoxPresenter(fPrevious); }
    // Answers every box with OK and keeps its text, so tests can count the messages shown.
    int Show(const TMessageBoxRequest& request) override {
        Texts.push_back(request.Text);
        return mrOk;
    }
    std::vector<QString> Texts;

private:
    IMessageBoxPresenter* fPrevious;
};

// Answers the save dialog with a name, or cancels it.
class TSaveAs : public IDialogRunner {
public:
    explicit TSaveAs(QString aName) : fName(std::move(aName)), fPrevious(SetDialogRunner(this)) {}
    ~TSaveAs() override { SetDialogRunner(fPrevious); }
    int Execute(QDialog& aDialog) override {
        // A reference cast, so a dialog other than a file dialog throws std::bad_cast instead of
        // passing by.
        auto& dialog = dynamic_cast<QFileDialog&>(aDialog);
        Filters = dialog.nameFilters();
        // An empty name plays the user cancelling the dialog.
        if (fName.isEmpty()) return QDialog::Rejected;
        dialog.selectFile(fName);
        return QDialog::Accepted;
    }
    QStringList Filters;

private:
    QString fName;
    IDialogRunner* fPrevious;
};

std::string ReadFile(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::int32_t> Alternating(std::size_t aCount) {
    std::vector<std::int32_t> rr;
    for (std::size_t i = 0; i < aCount; ++i)
        rr.push_back(i % 3 == 0 ? 760 : i % 3 == 1 ? 820 : 800);
    return rr;
}

TEST(HrvRrList, IntervalsBetweenValidBeats) {
    struct Case {
        const char* Name;
        TBeatArray Beats;
        std::vector<std::int32_t> Expected;
    };
    const Case cases[] = {
        {"a gap between two beats, the first at time 0", {{0, 72}, {800, 0}, {1'600, 72}}, {1'600}},
        {"plain series", {{100, 60}, {900, 60}, {1'750, 60}}, {800, 850}},
        {"gaps before and after", {{0, 0}, {500, 70}, {1'300, 70}, {2'000, 0}}, {800}},
        {"one valid beat", {{0, 72}, {800, 0}}, {}},
        {"no beats", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RrListOfBeats(c.Beats), c.Expected) << c.Name;
}

TEST(HrvRrList, WindowLength) {
    TFakeEcgSignal signal;
    signal.MeasFreq = 250;
    signal.Length = 10 * 60 * 250; // ten minutes
    // A requested length of 0 means five minutes, cut to the recording's length. Any other request
    // is kept. A sample rate of 0 or below gives 0.
    EXPECT_EQ(HrvWindowLength(signal, 0), 300'000);
    EXPECT_EQ(HrvWindowLength(signal, 12'345), 12'345);
    signal.Length = 100 * 250;
    EXPECT_EQ(HrvWindowLength(signal, 0), 100'000);
    signal.MeasFreq = 0;
    EXPECT_EQ(HrvWindowLength(signal, 0), 0);
    signal.MeasFreq = -250;
    EXPECT_EQ(HrvWindowLength(signal, 0), 0);
}

TEST(HrvWindow, ReadsTheFirstFiveMinutesAndFillsThePatient) {
    EnsureQApplication();
    TFakeEcgSignal signal;
    signal.MeasFreq = 250;
    signal.Length = 10 * 60 * 250;
    // Beats come every 800 ms from 400; odd ones are 30 ms late, so the intervals alternate
    // between 830 and 770 ms.
    for (std::int32_t t = 400; t < 600'000; t += 800)
        signal.Beats.push_back({t + (t / 800 % 2) * 30, 72});
    TPatInfoRec patient;
    patient.Name = "Иванов";
    patient.Note = "note";
    patient.Gender = 1;
    // The age stated is the one at the recording's start, as in the interval exports.
    patient.Birthdate = EncodeDate(1970, 3, 5);
    const TDateTime start = EncodeDate(2024, 3, 9) + EncodeTime(10, 0, 0, 0);

    auto form = ShowHrvForm(signal, patient, 0, 0, start);
    ASSERT_TRUE(form);
    ASSERT_EQ(signal.Requests.size(), 1U);
    EXPECT_EQ(signal.Requests[0].Kind, "beat");
    EXPECT_EQ(signal.Requests[0].TimeLength, 300'000);
    // Beats at 400 + 800k below 300000 ms run from k = 0 to 374, giving 375 beats and so 374
    // intervals. The scattergram pairs neighbouring intervals, giving 373 points.
    EXPECT_EQ(form->Processor().Count(), 374); // beats 400 .. 299,600 ms
    EXPECT_EQ(form->Patient().Name, "Иванов");
    EXPECT_EQ(form->Patient().Comment, "note");
    EXPECT_EQ(form->Patient().Sex, stFemale);
    // Born 5 March 1970, recorded 9 March 2024: 54 years at the recording's start.
    EXPECT_EQ(form->Patient().Age, 54);
    // The date is moved on to the first beat, 400 ms into the recording.
    EXPECT_NEAR(form->Patient().Date, start + 400.0 / cMSecsPerDay, 1e-9);
    EXPECT_TRUE(form->SaveResAction()->isEnabled());
    EXPECT_FALSE(form->HrvResPanel()->isHidden());
    EXPECT_EQ(form->RrSeries()->count(), 374);
    EXPECT_EQ(form->ScattergramSeries()->count(), 373);
    EXPECT_EQ(form->ConclusionMemo()->toPlainText().split('\n').size(), 4);
}

TEST(HrvWindow, NeedsTwoIntervals) {
    EnsureQApplication();
    TFakeEcgSignal signal;
    signal.MeasFreq = 250;
    signal.Length = 2'500;
    signal.Beats = {{0, 72}, {800, 0}, {1'600, 72}};
    // Beats at 0 and 1600 around a gap give a single interval; a second one is needed before a
    // form opens.
    EXPECT_EQ(ShowHrvForm(signal, {}, 0, 10'000, 0), nullptr);
    signal.Beats.push_back({2'400, 72});
    auto form = ShowHrvForm(signal, {}, 0, 10'000, 0);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Patient().Sex, stMale);
}

TEST(HrvWindow, DivisionByZeroShowsTheFiguresAndTheError) {
    EnsureQApplication();
    TRecordingPresenter presenter;
    THrvForm form;
    // A constant series makes a calculation divide by zero. One message is shown, but the figures
    // already computed stay on the form.
    form.SetRrList(std::vector<std::int32_t>(40, 800)); // a constant series has no HF power
    ASSERT_EQ(presenter.Texts.size(), 1U);
    EXPECT_EQ(form.Fields()[0]->text(), "800");
    EXPECT_EQ(form.Fields()[1]->text(), "0.0");
    EXPECT_FALSE(form.SaveResAction()->isEnabled());
    EXPECT_TRUE(form.ConclusionMemo()->toPlainText().isEmpty());

    form.SetRrList(Alternating(120));
    // A valid series shows no further message and re-enables saving.
    EXPECT_EQ(presenter.Texts.size(), 1U);
    EXPECT_TRUE(form.SaveResAction()->isEnabled());
    const QStringList lines = form.ConclusionMemo()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 4);
    const THrvResRec& r = form.Processor().Res();
    // The first and last conclusion lines are taken from the constant list at offsets 400 and 409
    // by the computed classes.
    EXPECT_EQ(lines[0], ConstList().GetItems(400 + r.Variability));
    EXPECT_EQ(lines[3], ConstList().GetItems(409 + r.Baroreflex));
    EXPECT_EQ(form.Fields()[8]->text(), QString::number(static_cast<double>(r.LF_HF), 'f', 2));
    ASSERT_GT(r.TP, 1000); // written without digit grouping
    EXPECT_EQ(form.Fields()[4]->text(), QString::number(std::nearbyint(static_cast<double>(r.TP)), 'f', 0));
}

TEST(HrvWindow, SpectrumBarsColouredByBand) {
    struct Case {
        int Index;
        QColor Color;
    };
    // Bars 2..8 are red, 9..29 blue and 30 onward green, split by each bar's frequency.
    for (const Case c : {Case{2, Qt::red}, Case{8, Qt::red}, Case{9, Qt::blue}, Case{29, Qt::blue},
                         Case{30, Qt::green}, Case{80, Qt::green}})
        EXPECT_EQ(SpectrumBarColor(SpectrumBarFrequency(c.Index)), c.Color) << c.Index;

    EnsureQApplication();
    TRecordingPresenter presenter;
    THrvForm form;
    form.SetRrList(Alternating(120));
    const QList<QBarSet*> sets = form.SpectrumSeries()->barSets();
    ASSERT_EQ(sets.size(), 3);
    const std::vector<float>& g = form.Processor().G();
    // Bar 30 (0.15 Hz) is the 29th bar, drawn in the green set only.
    EXPECT_EQ(sets[1]->at(28), 0.0);
    EXPECT_DOUBLE_EQ(sets[2]->at(28), g[29]);
    EXPECT_DOUBLE_EQ(sets[0]->at(6), g[7]); // 0.04 Hz
    // Bar index i is drawn at position i - 1. Each bar has its value in one set only and 0 in the
    // others, for 79 positions.
    EXPECT_EQ(sets[0]->count(), 79);
}

TEST(HrvWindow, ChartTextsTakeTheLanguageDocument) {
    EnsureQApplication();
    struct TChartTexts {
        const char* Title;
        const char* Bottom;
        const char* Left;
    };
    struct TCase {
        // A null file keeps the built-in texts, which the first case shows in Russian.
        const char* File; // none: the built-in texts
        TChartTexts Charts[5];
    };
    const TCase cases[] = {
        {nullptr,
         {{"Кардиоритмограмма", "Порядковый номер кардиоцикла", "мс"},
          {"Спектр мощности", "Частота, Гц", "мс2/Гц"},
          {"Скаттерграмма", "мс", "мс"},
          {"Гистограмма", "Кардиоинтервал, мс", "%"},
          {"Структура ВРС", nullptr, nullptr}}},
        {"eng.xml",
         {{"Rhythmogram", "Cardiac cycle number", "ms"},
          {"Power spectrum", "Frequency, Hz", "ms2/Hz"},
          {"Scattergram", "ms", "ms"},
          {"Histogram", "RR interval, ms", "%"},
          {"HRV structure", nullptr, nullptr}}},
        {"ukr.xml",
         {{"Кардіоритмограма", "Порядковий номер кардіоциклу", "мс"},
          {"Спектр потужності", "Частота, Гц", "мс2/Гц"},
          {"Скатерграма", "мс", "мс"},
          {"Гістограма", "Кардіоінтервал, мс", "%"},
          {"Структура ВСР", nullptr, nullptr}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File ? c.File : "built-in");
        // A fresh constant list and localizer for each case, so one language's texts cannot carry
        // over into the next.
        TConstList table;
        table.Initialize();
        TLocl locl;
        locl.SetConstList(&table);
        if (c.File) {
            auto xml = std::make_unique<TXmlObject>();
            ASSERT_TRUE(xml->LoadFromFile(std::filesystem::path(KESTROVA_RESOURCE_DIR) / c.File));
            locl.SetLangXml(std::move(xml));
        }
        THrvForm form;
        locl.Localization(&form);
        const THrvChart* charts[] = {form.RrChart(), form.SpectrumChart(), form.ScattergramChart(),
                                     form.HistogramChart(), form.StructureChart()};
        for (int i = 0; i < 5; ++i) {
            const TChartTexts& texts = c.Charts[i];
            EXPECT_EQ(charts[i]->chart()->title().toStdString(), texts.Title);
            const auto axisTitle = [&](Qt::Orientation aOrientation) {
                const auto axes = charts[i]->chart()->axes(aOrientation);
                // The structure chart has no axes, so its titles compare as empty strings.
                return axes.isEmpty() ? std::string() : axes.front()->titleText().toStdString();
            };
            EXPECT_EQ(axisTitle(Qt::Horizontal), texts.Bottom ? texts.Bottom : "") << texts.Title;
            EXPECT_EQ(axisTitle(Qt::Vertical), texts.Left ? texts.Left : "") << texts.Title;
        }
    }
}

// The conclusion is read from its first line: filled before the window shows, shown in a
// box too small for it, filled again while shown, and with the window grown.
TEST(HrvWindow, ConclusionOpensAtItsFirstLine) {
    EnsureQApplication();
    TRecordingPresenter presenter;
    for (const char* file : {"rus.xml", "eng.xml", "ukr.xml"}) {
        SCOPED_TRACE(file);
        const TLanguageScope language(file);
        THrvForm form;
        LocalizeForm(&form);
        form.SetRrList(Alternating(120));
        const QPlainTextEdit& memo = *form.ConclusionMemo();
        EXPECT_TRUE(AtFirstLine(memo)) << "filled";
        form.resize(480, 320);
        form.show();
        QApplication::processEvents();
        // Guards the test: if the box held the whole conclusion, being at the first line would
        // prove nothing.
        ASSERT_TRUE(Overflows(memo)) << "the box holds the whole conclusion; nothing to scroll";
        EXPECT_TRUE(AtFirstLine(memo)) << "shown";
        form.CalculationAction()->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(AtFirstLine(memo)) << "calculated again";
        form.resize(1000, 720);
        QApplication::processEvents();
        EXPECT_TRUE(AtFirstLine(memo)) << "grown";
    }
}

TEST(HrvWindow, HistogramClassesReadAsNumbers) {
    EnsureQApplication();
    TRecordingPresenter presenter;
    THrvForm form;
    form.SetRrList(Alternating(120));
    form.resize(1000, 720);
    form.show();
    QApplication::processEvents();
    const QChart* chart = form.HistogramChart()->chart();
    const auto axes = chart->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    auto* classes = qobject_cast<QCategoryAxis*>(axes.front());
    ASSERT_NE(classes, nullptr);
    // Classes are labelled every 300 ms, from 300 to 1500.
    EXPECT_EQ(classes->categoriesLabels(), (QStringList{"300", "600", "900", "1200", "1500"}));
    // Upright, and each number fits the room to its neighbour: none is cut to a mark.
    EXPECT_EQ(classes->labelsAngle(), 0);
    const QFontMetrics metrics(classes->labelsFont());
    // The pixel width of one class: plot width per axis unit times the span from 300 to 600.
    const double perLabel = chart->plotArea().width() / (classes->max() - classes->min()) *
                            (classes->startValue("600") - classes->startValue("300"));
    for (const QString& label : classes->categoriesLabels())
        EXPECT_LT(metrics.horizontalAdvance(label), perLabel) << label.toStdString();
}

TEST(HrvResults, NumberFormat) {
    struct Case {
        float Value;
        const char* Text;
    };
    // Always 23 characters: a sign or space, a 15-digit mantissa, then E and a signed four-digit
    // exponent. The float 123.456 widens to 123.456001281738.
    for (const Case c : {Case{123.456F, " 1.23456001281738E+0002"}, Case{0.0F, " 0.00000000000000E+0000"},
                         Case{-0.5F, "-5.00000000000000E-0001"}, Case{1.0F, " 1.00000000000000E+0000"},
                         Case{12345678.0F, " 1.23456780000000E+0007"}}) {
        EXPECT_EQ(CsdNumber(c.Value), c.Text) << c.Value;
        EXPECT_EQ(CsdNumber(c.Value).size(), 23U);
    }
}

TEST(HrvResults, AppendsUnderOneHeader) {
    EnsureQApplication();
    TempDir dir;
    TRecordingPresenter presenter;
    THrvForm form;
    TPatietnt patient;
    patient.Date = EncodeDate(2026, 3, 1) + EncodeTime(10, 20, 30, 0);
    // A semicolon, a line break and a character outside the ANSI code page test how the name is
    // made fit for a semicolon-separated line.
    patient.Name = "Петров; Пётр\r\nИ. 中";
    patient.Comment = "a;b";
    patient.Age = 52;
    patient.Sex = stNone;
    form.SetPatient(patient);
    form.SetRrList(Alternating(120));

    struct Case {
        const char* Chosen;
        const char* Written;
    };
    // No extension gets .csd added, .csd in either case is kept, and any other extension gets .csd
    // appended. result.csd is written twice, by the first two cases.
    for (const Case c : {Case{"result", "result.csd"}, Case{"result.csd", "result.csd"},
                         Case{"other.CSD", "other.CSD"}, Case{"result.txt", "result.txt.csd"}}) {
        TSaveAs saveAs(QString::fromStdString((dir / c.Chosen).string()));
        form.DataSave();
        EXPECT_TRUE(std::filesystem::exists(dir / c.Written)) << c.Chosen;
        EXPECT_EQ(saveAs.Filters, QStringList{"(*.csd)"});
        EXPECT_EQ(form.StatusPanel(2)->text(), ConstList().GetItems(450));
    }
    EXPECT_TRUE(presenter.Texts.empty());

    const std::string text = ReadFile(dir / "result.csd");
    const std::string header = std::string(cCsdHeader) + "\r\n";
    EXPECT_EQ(text.rfind(header, 0), 0U);
    // The header appears once at the start, even though the file was appended to twice.
    EXPECT_EQ(text.find(header, 1), std::string::npos);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // Header plus one row for each of the two saves to result.csd; both rows are identical.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1], lines[2]);
    const std::string date = QLocale().toString(QDate(2026, 3, 1), QLocale::ShortFormat).toStdString();
    const std::string expectedStart =
        date + ";10:20:30;" + Utf8ToAnsi("Петров  Пётр  И. ?") + ";female;a b;52;";
    EXPECT_EQ(lines[1].substr(0, expectedStart.size()), expectedStart);
    const THrvResRec& r = form.Processor().Res();
    std::string figures;
    for (const float v : {r.RRm, r.SDNN, r.RMSSD, r.pNN50, r.TP, r.VLF, r.LF, r.HF, r.LF_HF, r.LFn, r.HFn})
        figures += CsdNumber(v) + ";";
    EXPECT_EQ(lines[1].substr(expectedStart.size()), figures);
}

TEST(HrvResults, CancelWritesNothingAndErrorsAreShown) {
    EnsureQApplication();
    TempDir dir;
    TRecordingPresenter presenter;
    THrvForm form;
    form.SetRrList(Alternating(60));
    {
        TSaveAs cancel{QString()};
        form.DataSave();
    }
    // A cancelled dialog creates no file and shows no message.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_TRUE(presenter.Texts.empty());

    TSaveAs missingFolder(QString::fromStdString((dir / "no" / "such" / "r.csd").string()));
    form.DataSave();
    // A folder that does not exist shows one message and leaves the status panel empty.
    EXPECT_EQ(presenter.Texts.size(), 1U);
    EXPECT_TRUE(form.StatusPanel(2)->text().isEmpty());
    // Called directly, AppendResults throws EStreamError for the same missing folder.
    EXPECT_THROW(form.AppendResults(QString::fromStdString((dir / "no" / "r").string())), EStreamError);
}

} // namespace
