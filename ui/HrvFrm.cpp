/*
 * Main window of the heart-rate-variability analysis: it hands an RR list to THrvProcessor, shows
 * the results as figures, five charts and a conclusion, and appends them to a semicolon-separated
 * .csd file. SetRrList stores the list, FlOpen clears and reveals the views, and Calculus runs
 * Process, then redraws every view from the processor's Res, RR, G and Hist. No view reads results
 * before a run. The correction action works on the processor's data and recalculates. Saving is
 * enabled only after a run ends without error.
 */
#include "ui/HrvFrm.h"

#include "base/Errors.h"
#include "base/Numeric.h"
#include "base/TextCodec.h"
#include "ui/DialogServices.h"
#include "ui/HrvChart.h"
#include "ui/UserFormats.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrova {

namespace {

// Spectrum bars 2 to 80 at 0.005 Hz each span 0.01 to 0.40 Hz, 79 bars in all.
constexpr int cFirstSpectrumBar = 2;
constexpr int cLastSpectrumBar = 80;

// Text of a row of the constant list, used for the conclusion lines and the save message.
QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// Figures that did not come out (a division stopped the statistics) show nothing.
QString Rounded(float aValue) {
    if (!std::isfinite(aValue)) return {};
    // Rounded to a whole number through int64 and written in the user's number format.
    return UserNumberLocale().toString(RoundTo<std::int64_t>(static_cast<double>(aValue)));
}

QString Fixed(float aValue, int aDecimals) {
    if (!std::isfinite(aValue)) return {};
    // Same blank rule as Rounded. SDNN 42.37 with one decimal shows as 42.4, with the locale's
    // decimal mark.
    return UserNumberLocale().toString(static_cast<double>(aValue), 'f', aDecimals);
}

QValueAxis* NewValueAxis(THrvChart* aChart, const QString& aTitle, Qt::Alignment aSide) {
    auto* axis = new QValueAxis;
    // Whole numbers: beat numbers, milliseconds and densities read badly with decimals.
    axis->setLabelFormat(QStringLiteral("%.0f"));
    // Added through THrvChart::AddAxis, so the title joins the side's localizable title object.
    // The axis is in the chart before any series attaches to it.
    aChart->AddAxis(axis, aSide, aTitle);
    return axis;
}

// The bottom axis of a bar series, whose bars stand at x = 0, 1, ...: labelled in the
// bars' own unit (aValueOf(index)) every aStep, from the first multiple of aStep on.
QCategoryAxis* BarValueAxis(int aBars, double (*aValueOf)(double), double aStep, int aDecimals) {
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Labels sit on the bar centres. The range reaches half a bar past the first and last bars, so
    // the edge bars show whole.
    axis->setRange(-0.5, aBars - 0.5);
    const double first = aValueOf(0);
    const double perBar = aValueOf(1) - first;
    // Worked for the spectrum: 79 bars, first bar 0.01 Hz, 0.005 Hz per bar. Ticks start at 0.1
    // and fall at bar positions 18, 38, 58 and 78, the last being 0.4 Hz. The 1e-9 keeps a last
    // tick whose accumulated value ends a hair above the last bar's.
    for (double v = std::ceil(first / aStep) * aStep; v <= aValueOf(aBars - 1) + 1e-9; v += aStep)
        axis->append(QString::number(v, 'f', aDecimals), (v - first) / perBar);
    return axis;
}

void Attach(QAbstractSeries* aSeries, QChart* aChart, QAbstractAxis* aX, QAbstractAxis* aY) {
    aChart->addSeries(aSeries);
    // The series goes into the chart first, and both axes were added to the chart when built;
    // attachAxis needs both.
    aSeries->attachAxis(aX);
    aSeries->attachAxis(aY);
}

void SetRange(QChart* aChart, Qt::Orientation aOrientation, double aMin, double aMax) {
    const auto axes = aChart->axes(aOrientation);
    if (axes.isEmpty()) return;
    // An empty or inverted span, or NaN, is widened to one unit: RR intervals all of 800 ms give
    // 800..801.
    if (!(aMax > aMin)) aMax = aMin + 1;
    axes.first()->setRange(aMin, aMax);
    // Value axes round the range out to nice numbers, so the ends shown can lie beyond aMin and
    // aMax.
    if (auto* values = qobject_cast<QValueAxis*>(axes.first())) values->applyNiceNumbers();
}

bool WriteAll(QFile& aFile, const std::string& aLine) {
    const auto size = static_cast<qint64>(aLine.size());
    // True only when every byte was written and the flush succeeded, so a short write is reported
    // rather than lost in the buffer.
    return aFile.write(aLine.data(), size) == size && aFile.flush();
}

} // namespace

float SpectrumBarFrequency(int aIndex) {
    // Bar index to frequency: bar 20 is 0.1 Hz.
    return static_cast<float>(aIndex * 0.005);
}

QColor SpectrumBarColor(float aFrequency) {
    // Red for frequencies up to 0.04 Hz, blue up to 0.15 Hz, green above. GrafSpectrum picks each
    // bar's set by comparing with the colours it gives its sets, so the two lists must match.
    if (aFrequency <= 0.04) return Qt::red;
    if (aFrequency <= 0.15) return Qt::blue;
    return Qt::green;
}

std::string CsdNumber(float aValue) {
    const double value = aValue;
    if (!std::isfinite(value)) {
        // Non-finite values are right-aligned in 23 characters, the width of every finite field,
        // so the columns line up.
        const char* text = std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF";
        char padded[32];
        std::snprintf(padded, sizeof padded, "%23s", text);
        return padded;
    }
    char buf[48];
    // %.14E gives one digit, 14 decimals and an exponent of however many digits the C library
    // writes. That exponent is parsed back and rewritten with a sign and four digits.
    std::snprintf(buf, sizeof buf, "%.14E", value);
    const std::string text = buf;
    const std::size_t e = text.find('E');
    const bool negative = text[0] == '-';
    const std::string mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    const int exponent = std::atoi(text.c_str() + e + 1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
    // Worked example: 812.5 becomes " 8.12500000000000E+0002". That is a sign column (space or
    // '-'), 16 mantissa characters and 6 exponent characters.
    return (negative ? "-" : " ") + mantissa + exp;
}

std::string CsdText(const std::string& aUtf8) {
    std::string text = aUtf8;
    for (char& c : text)
        if (c == ';' || c == '\r' || c == '\n') c = ' ';
    return Utf8ToAnsi(text);
}

THrvForm::THrvForm(QWidget* aParent) : QMainWindow(aParent), fHrvP(std::make_unique<THrvProcessor>()) {
    setObjectName(QStringLiteral("HrvForm"));
    setWindowTitle(QStringLiteral("Анализ ВРС"));
    resize(1000, 720);

    const auto newAction = [this](const char* aName, const QString& aText) {
        auto* action = new QAction(aText, this);
        action->setObjectName(QString::fromLatin1(aName));
        // Every action starts disabled. FlOpen enables correction and calculation, and Calculus
        // enables saving after a run without error.
        action->setEnabled(false);
        return action;
    };
    fCorrectionAction = newAction("CorrectionAction", QStringLiteral("Коррекция"));
    fCalculationAction = newAction("CalculationAction", QStringLiteral("Расчет"));
    fSaveResAction = newAction("SaveResAction", QStringLiteral("Сохранить показатели"));
    connect(fCorrectionAction, &QAction::triggered, this, [this] { CorrectionActionExecute(); });
    connect(fCalculationAction, &QAction::triggered, this, [this] { CalculationActionExecute(); });
    connect(fSaveResAction, &QAction::triggered, this, [this] { SaveResActionExecute(); });

    auto* fileMenu = menuBar()->addMenu(QStringLiteral("Файл"));
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    fileMenu->addAction(fSaveResAction);
    auto* calcMenu = menuBar()->addMenu(QStringLiteral("Расчет"));
    calcMenu->setObjectName(QStringLiteral("CalcMenu"));
    calcMenu->addAction(fCorrectionAction);
    calcMenu->addAction(fCalculationAction);

    auto* toolBar = addToolBar(QStringLiteral("ToolBar"));
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setMovable(false);
    toolBar->addAction(fCorrectionAction);
    // The calculation button also brings the figures back into view.
    auto* calcButton = new QToolButton(toolBar);
    calcButton->setObjectName(QStringLiteral("ToolButton7"));
    calcButton->setText(fCalculationAction->text());
    calcButton->setEnabled(false);
    // The button is not bound to the action, so it copies the action's enabled state and text
    // whenever the action changes.
    connect(fCalculationAction, &QAction::changed, calcButton, [this, calcButton] {
        calcButton->setEnabled(fCalculationAction->isEnabled());
        calcButton->setText(fCalculationAction->text());
    });
    connect(calcButton, &QToolButton::clicked, this, [this] { ToolButton7Click(); });
    toolBar->addWidget(calcButton);
    toolBar->addAction(fSaveResAction);

    // Status panels hold the date, the time, and the message after a save.
    const int widths[] = {80, 80, 50};
    for (std::size_t i = 0; i < fPanels.size(); ++i) {
        fPanels[i] = new QLabel(statusBar());
        fPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        fPanels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(fPanels[i]);
    }
    // Until a list is loaded the panels show the current date and time; FlOpen replaces them with
    // the recording's.
    const QDateTime now = QDateTime::currentDateTime();
    fPanels[0]->setText(UserDateText(now));
    fPanels[1]->setText(UserTimeText(now));

    auto* central = new QWidget(this);
    auto* mainLayout = new QHBoxLayout(central);
    auto* grid = new QGridLayout;
    mainLayout->addLayout(grid, 1);

    fRrChart = new THrvChart(central, "RrChart", QStringLiteral("Кардиоритмограмма"));
    fRrSeries = new QLineSeries;
    fRrSeries->setObjectName(QStringLiteral("RrSeries"));
    fRrSeries->setColor(Qt::red);
    // Both axes are built and added to the chart while the arguments are evaluated, before Attach
    // adds the series.
    Attach(fRrSeries, fRrChart->chart(),
           NewValueAxis(fRrChart, QStringLiteral("Порядковый номер кардиоцикла"), Qt::AlignBottom),
           NewValueAxis(fRrChart, QStringLiteral("мс"), Qt::AlignLeft));
    fRrChart->hide();
    grid->addWidget(fRrChart, 0, 0, 1, 2);

    fSpectrumChart = new THrvChart(central, "SpectrumChart", QStringLiteral("Спектр мощности"));
    fSpectrumSeries = new QStackedBarSeries;
    fSpectrumSeries->setObjectName(QStringLiteral("SpectrumSeries"));
    // Full relative width makes neighbouring bars touch.
    fSpectrumSeries->setBarWidth(1.0);
    // Bars stand at their index; the axis is labelled in hertz every 0.1 Hz.
    auto* frequencies = BarValueAxis(
        cLastSpectrumBar - cFirstSpectrumBar + 1,
        [](double aIndex) { return (aIndex + cFirstSpectrumBar) * 0.005; }, 0.1, 1);
    fSpectrumChart->AddAxis(frequencies, Qt::AlignBottom, QStringLiteral("Частота, Гц"));
    Attach(fSpectrumSeries, fSpectrumChart->chart(), frequencies,
           NewValueAxis(fSpectrumChart, QStringLiteral("мс2/Гц"), Qt::AlignLeft));
    grid->addWidget(fSpectrumChart, 1, 0);

    fScattergramChart = new THrvChart(central, "ScattergramChart", QStringLiteral("Скаттерграмма"));
    fScattergramSeries = new QScatterSeries;
    fScattergramSeries->setObjectName(QStringLiteral("ScattergramSeries"));
    fScattergramSeries->setColor(Qt::red);
    fScattergramSeries->setMarkerSize(5);
    Attach(fScattergramSeries, fScattergramChart->chart(),
           NewValueAxis(fScattergramChart, QStringLiteral("мс"), Qt::AlignBottom),
           NewValueAxis(fScattergramChart, QStringLiteral("мс"), Qt::AlignLeft));
    fScattergramChart->hide();
    grid->addWidget(fScattergramChart, 1, 1);

    fHistogramChart = new THrvChart(central, "HistogramChart", QStringLiteral("Гистограмма"));
    fHistogramSeries = new QBarSeries;
    fHistogramSeries->setObjectName(QStringLiteral("HistogramSeries"));
    fHistogramSeries->setBarWidth(1.0);
    // Labelled every 300 ms, so that the numbers stand upright without running into each other.
    auto* classes = BarValueAxis(
        THrvProcessor::cHistogramBins, [](double aIndex) { return (aIndex + 1) * 15; }, 300, 0);
    // Bar i stands for (i + 1) * 15 ms, so bar 0 is 15 ms. Ticks from 300 ms on fall at bars 19,
    // 39 and so on.
    fHistogramChart->AddAxis(classes, Qt::AlignBottom, QStringLiteral("Кардиоинтервал, мс"));
    Attach(fHistogramSeries, fHistogramChart->chart(), classes,
           NewValueAxis(fHistogramChart, QStringLiteral("%"), Qt::AlignLeft));
    grid->addWidget(fHistogramChart, 2, 0);

    fStructureChart = new THrvChart(central, "StructureChart", QStringLiteral("Структура ВРС"));
    fStructureSeries = new QPieSeries;
    fStructureSeries->setObjectName(QStringLiteral("StructureSeries"));
    fStructureChart->chart()->addSeries(fStructureSeries);
    // Only the pie shows a legend, naming its three band slices; every THrvChart hides its legend
    // at construction.
    fStructureChart->chart()->legend()->show();
    grid->addWidget(fStructureChart, 2, 1);

    fHrvResPanel = new QWidget(central);
    fHrvResPanel->setObjectName(QStringLiteral("HrvResPanel"));
    auto* panelLayout = new QVBoxLayout(fHrvResPanel);
    // Order matters: ShowFigures fills fFields by index from a list in this same order, NN through
    // HFn.
    const struct {
        const char* Edit;
        const char* Label;
        const char* Text;
    } fields[] = {{"NnEdit", "NnLabel", "NN, мс"},          {"SdnnEdit", "SdnnLabel", "SDNN, мс"},
                  {"RmssdEdit", "RmssdLabel", "RMSSD, мс"}, {"Pnn50Edit", "Pnn50Label", "pNN50, %"},
                  {"TpEdit", "TpLabel", "TP, мс2"},         {"VlfEdit", "VlfLabel", "VLF, мс2"},
                  {"LfEdit", "LfLabel", "LF, мс2"},         {"HfEdit", "HfLabel", "HF, мс2"},
                  {"LfHfEdit", "LfHfLabel", "LF/HF"},       {"LfnEdit", "LfnLabel", "LFn, %"},
                  {"HfnEdit", "HfnLabel", "HFn, %"}};
    for (const auto& f : fields) {
        auto* label = new QLabel(QString::fromUtf8(f.Text), fHrvResPanel);
        label->setObjectName(QString::fromLatin1(f.Label));
        auto* edit = new QLineEdit(fHrvResPanel);
        edit->setObjectName(QString::fromLatin1(f.Edit));
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignCenter);
        panelLayout->addWidget(label);
        panelLayout->addWidget(edit);
        fFields.push_back(edit);
    }
    fConclusionMemo = new QPlainTextEdit(fHrvResPanel);
    fConclusionMemo->setObjectName(QStringLiteral("ConclusionMemo"));
    fConclusionMemo->setReadOnly(true);
    panelLayout->addWidget(fConclusionMemo, 1);
    fHrvResPanel->hide();
    mainLayout->addWidget(fHrvResPanel);
    setCentralWidget(central);
    // Centres the window on the primary screen's available area; skipped when there is no screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

THrvForm::~THrvForm() = default;

void THrvForm::SetRrList(const std::vector<std::int32_t>& rrList) {
    // The list replaces the processor's, the views are cleared and shown, and the calculation runs
    // at once.
    fHrvP->SetRrList(rrList);
    FlOpen();
    Calculus();
}

void THrvForm::FlOpen() {
    DataClear();
    // The RR chart's beat-number axis spans 0 to the processor's Count.
    SetRange(fRrChart->chart(), Qt::Horizontal, 0, fHrvP->Count());
    // From here the status panels show the recording's start, not the current time.
    const QDateTime date = DateTimeToQDateTime(fPatient.Date);
    fPanels[0]->setText(UserDateText(date));
    fPanels[1]->setText(UserTimeText(date));
    fCorrectionAction->setEnabled(true);
    fCalculationAction->setEnabled(true);
    fHrvResPanel->show();
    fRrChart->show();
    fScattergramChart->show();
}

void THrvForm::DataClear() {
    // Empties every series and field, so nothing of a previous list survives until the next run
    // redraws.
    fRrSeries->clear();
    fScattergramSeries->clear();
    fSpectrumSeries->clear();
    fHistogramSeries->clear();
    fStructureSeries->clear();
    for (QLineEdit* edit : fFields)
        edit->clear();
}

void THrvForm::Calculus() {
    QString error;
    try {
        fHrvP->Process();
    } catch (const EKestrovaError& e) {
        // What the statistics computed before the division stays in the processor.
        error = QString::fromUtf8(e.what());
    }
    // Views are redrawn even after an error, so partial figures show. The failed ones are
    // non-finite and come out blank.
    ShowFigures();
    GrafRr();
    GrafSpectrum();
    GrafGistogram();
    GrafStruct();
    // The old conclusion is cleared first. After an error none is written and saving stays off, so
    // a failed run's results cannot be saved.
    fConclusionMemo->clear();
    if (!error.isEmpty()) {
        fSaveResAction->setEnabled(false);
        MessageDEx(error, mtError, MsgButtons({mbOK}));
        return;
    }
    ShowConclusion();
    fSaveResAction->setEnabled(true);
}

void THrvForm::ShowFigures() {
    const THrvResRec& r = fHrvP->Res();
    // Decimals by figure: whole numbers for NN and the band powers, one for SDNN, RMSSD, pNN50,
    // LFn and HFn, two for LF/HF.
    const QString texts[] = {Rounded(r.RRm),    Fixed(r.SDNN, 1), Fixed(r.RMSSD, 1), Fixed(r.pNN50, 1),
                             Rounded(r.TP),     Rounded(r.VLF),   Rounded(r.LF),     Rounded(r.HF),
                             Fixed(r.LF_HF, 2), Fixed(r.LFn, 1),  Fixed(r.HFn, 1)};
    for (std::size_t i = 0; i < fFields.size(); ++i)
        fFields[i]->setText(texts[i]);
}

void THrvForm::ShowConclusion() {
    const THrvResRec& r = fHrvP->Res();
    QStringList lines;
    // Each verdict picks a row by its value added to its first row: a Sympathetic verdict of value
    // 2 gives row 408.
    for (const auto& [verdict, firstRow] : {std::pair{r.Variability, 400}, std::pair{r.Parasympathetic, 403},
                                            std::pair{r.Sympathetic, 406}, std::pair{r.Baroreflex, 409}})
        lines << Row(firstRow + static_cast<int>(verdict));
    // Set whole, so that the box opens at its first line: appended lines take the caret,
    // and with it the view, to the last one.
    fConclusionMemo->setPlainText(lines.join('\n'));
}

void THrvForm::GrafRr() {
    fRrSeries->clear();
    fScattergramSeries->clear();
    const std::vector<float>& rr = fHrvP->RR();
    QList<QPointF> line;
    QList<QPointF> pairs;
    double low = rr.empty() ? 0 : rr.front();
    double high = low;
    for (std::size_t i = 0; i < rr.size(); ++i) {
        line.append(QPointF(static_cast<double>(i), rr[i]));
        // The scattergram plots each interval against the next, so n intervals give n - 1 points.
        if (i + 1 < rr.size()) pairs.append(QPointF(rr[i], rr[i + 1]));
        low = std::min(low, static_cast<double>(rr[i]));
        high = std::max(high, static_cast<double>(rr[i]));
    }
    fRrSeries->replace(line);
    fScattergramSeries->replace(pairs);
    SetRange(fRrChart->chart(), Qt::Vertical, low, high);
    // Both scattergram axes get the RR chart's low..high range, so the plot is symmetric about x =
    // y.
    SetRange(fScattergramChart->chart(), Qt::Horizontal, low, high);
    SetRange(fScattergramChart->chart(), Qt::Vertical, low, high);
}

void THrvForm::GrafSpectrum() {
    fSpectrumSeries->clear();
    // One set per band, so that each bar takes its band's colour.
    QBarSet* sets[] = {new QBarSet(QStringLiteral("VLF")), new QBarSet(QStringLiteral("LF")),
                       new QBarSet(QStringLiteral("HF"))};
    const QColor colors[] = {Qt::red, Qt::blue, Qt::green};
    // The sets are stacked: each bar holds its value in the set of its band's colour and 0 in the
    // other two, so one segment shows.
    for (std::size_t s = 0; s < 3; ++s)
        sets[s]->setColor(colors[s]);
    const std::vector<float>& g = fHrvP->G();
    double high = 0;
    for (int i = cFirstSpectrumBar; i <= cLastSpectrumBar; ++i) {
        const float f = SpectrumBarFrequency(i);
        const QColor color = SpectrumBarColor(f);
        // Bar i reads G at i - 1, and bars past the end of G are 0.
        const double value =
            static_cast<std::size_t>(i - 1) < g.size() ? g[static_cast<std::size_t>(i - 1)] : 0.0;
        for (std::size_t s = 0; s < 3; ++s)
            sets[s]->append(color == colors[s] ? value : 0.0);
        // A non-finite value is left out of the range, so one bad bar cannot void the scale.
        if (std::isfinite(value)) high = std::max(high, value);
    }
    for (QBarSet* set : sets)
        fSpectrumSeries->append(set);
    SetRange(fSpectrumChart->chart(), Qt::Vertical, 0, high);
}

void THrvForm::GrafGistogram() {
    fHistogramSeries->clear();
    auto* set = new QBarSet(QStringLiteral("%"));
    set->setColor(Qt::blue);
    const std::vector<float>& hist = fHrvP->Hist();
    double high = 0;
    // Bins missing from Hist are drawn as 0, and the vertical range runs from 0 to the tallest
    // bin.
    for (int i = 0; i < THrvProcessor::cHistogramBins; ++i) {
        const double value =
            static_cast<std::size_t>(i) < hist.size() ? hist[static_cast<std::size_t>(i)] : 0.0;
        set->append(value);
        high = std::max(high, value);
    }
    fHistogramSeries->append(set);
    SetRange(fHistogramChart->chart(), Qt::Vertical, 0, high);
}

void THrvForm::GrafStruct() {
    fStructureSeries->clear();
    const THrvResRec& r = fHrvP->Res();
    const double tp = r.TP;
    const auto share = [tp](float aBand) {
        // Share of total power in percent: TP 2000 and LF 500 give 25. With TP not above 0, or a
        // non-finite result, the slice is 0.
        const double value = 100.0 * static_cast<double>(aBand) / tp;
        return tp > 0 && std::isfinite(value) ? value : 0.0;
    };
    const struct {
        const char* Label;
        float Band;
        QColor Color;
    } slices[] = {{"VLF, %", r.VLF, Qt::red}, {"LF, %", r.LF, Qt::blue}, {"HF, %", r.HF, Qt::green}};
    for (const auto& s : slices) {
        QPieSlice* slice = fStructureSeries->append(QString::fromLatin1(s.Label), share(s.Band));
        slice->setColor(s.Color);
    }
}

void THrvForm::CorrectionActionExecute() {
    // Correction runs on the processor, then Calculus recalculates and redraws every view.
    fHrvP->Correction();
    Calculus();
}

void THrvForm::ToolButton7Click() {
    // Also shows the figures panel again.
    Calculus();
    fHrvResPanel->show();
}

void THrvForm::AppendResults(const QString& aFileName) {
    QString path = aFileName;
    // The extension is added unless already there in any case: "res" becomes "res.csd", "RES.CSD"
    // is kept.
    if (!path.endsWith(QLatin1String(".csd"), Qt::CaseInsensitive)) path += QLatin1String(".csd");
    // Checked before opening, since opening for append creates the file. Only a new file gets the
    // header line.
    const bool isNew = !QFileInfo::exists(path);

    const THrvResRec& r = fHrvP->Res();
    const QDateTime date = DateTimeToQDateTime(fPatient.Date);
    std::string line;
    // Six text fields, then the eleven figures in panel order, each closed by ';'. Any sex other
    // than stMale is written as female, and the line ends in CR LF.
    for (const std::string& field :
         {CsdText(UserDateText(date).toStdString()), CsdText(UserTimeText(date).toStdString()),
          CsdText(fPatient.Name), std::string(fPatient.Sex == stMale ? "male" : "female"),
          CsdText(fPatient.Comment), std::to_string(fPatient.Age)})
        line += field + ';';
    for (const float value :
         {r.RRm, r.SDNN, r.RMSSD, r.pNN50, r.TP, r.VLF, r.LF, r.HF, r.LF_HF, r.LFn, r.HFn})
        line += CsdNumber(value) + ';';
    line += "\r\n";

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EFCreateError("Cannot open file \"" + path.toStdString() + "\". " +
                            file.errorString().toStdString());
    // The header goes before the first record, and a failed write of either throws EStreamError.
    if ((isNew && !WriteAll(file, std::string(cCsdHeader) + "\r\n")) || !WriteAll(file, line))
        throw EStreamError("I/O error writing \"" + path.toStdString() + "\". " +
                           file.errorString().toStdString());
}

void THrvForm::DataSave() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    // Qt's own dialog rather than the platform's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("(*.csd)"));
    // The dialog starts with no file name.
    dialog.selectFile(QString());
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    // Cancelling or an empty selection saves nothing.
    if (files.isEmpty() || files.first().isEmpty()) return;
    try {
        AppendResults(files.first());
        // The save message shows only when the append succeeded. An open or write failure is shown
        // in an error box instead.
        fPanels[2]->setText(Row(450));
    } catch (const EKestrovaError& e) {
        MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
    }
}

} // namespace kestrova
