#pragma once
// The heart-rate-variability window: rhythmogram, power spectrum, scattergram, interval
// histogram and spectral structure as charts, the time- and frequency-domain figures,
// four conclusion lines, and the figures appended to a ".csd" results file.

#include "base/DateTime.h"
#include "signal/HrvProcessor.h"

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

QT_BEGIN_NAMESPACE
class QBarSeries;
class QLineSeries;
class QPieSeries;
class QScatterSeries;
class QStackedBarSeries;
QT_END_NAMESPACE

namespace kestrova {

class THrvChart;

enum TSex : std::uint8_t { stNone, stMale, stFemale };

struct TPatietnt {
    TDateTime Date = 0; // the first beat of the analysed window
    std::string Name;
    std::int32_t Age = 0; // whole years
    TSex Sex = stNone;
    std::string Comment;
};

// Spectrum bar i (2..80) stands at i x 0.005 Hz, held in single precision; its colour
// is red up to 0.04 Hz, blue up to 0.15 Hz and green above, compared in single precision.
float SpectrumBarFrequency(int aIndex);
QColor SpectrumBarColor(float aFrequency);

// A figure of the results file: a blank or "-", one digit, ".", 14 digits, "E", the
// exponent's sign and four digits; 23 characters, the decimal point always ".".
std::string CsdNumber(float aValue);
// A text field of the results file in Windows-1251: ";" and line breaks become blanks,
// characters the code page lacks "?".
std::string CsdText(const std::string& aUtf8);
inline constexpr const char* cCsdHeader =
    "Date;Time;Name;Sex;Diagnosis;Age;RRm;SDNN;RMSSD;pNN50;TP;VLF;LF;HF;LF_HF;LFn;HFn;";

class THrvForm : public QMainWindow {
    Q_OBJECT
public:
    explicit THrvForm(QWidget* aParent = nullptr);
    ~THrvForm() override;

    const TPatietnt& Patient() const { return fPatient; }
    void SetPatient(const TPatietnt& aValue) { fPatient = aValue; }

    // Hands the intervals (ms) to the processor, then FlOpen and Calculus.
    void SetRrList(const std::vector<std::int32_t>& rrList);
    void FlOpen();
    // Computes and shows the figures; a division by zero in the statistics shows the
    // figures computed before it and the error.
    void Calculus();
    void DataClear();
    // Asks for a file name and appends the figures; an input/output error is shown.
    void DataSave();
    // Appends one record (and the header when the file is new) to the named file;
    // ".csd" is added unless the name ends in it. EStreamError when writing fails.
    void AppendResults(const QString& aFileName);

    void CorrectionActionExecute();
    void CalculationActionExecute() { Calculus(); }
    void ToolButton7Click();
    void SaveResActionExecute() { DataSave(); }

    const THrvProcessor& Processor() const { return *fHrvP; }
    QAction* CorrectionAction() const { return fCorrectionAction; }
    QAction* CalculationAction() const { return fCalculationAction; }
    QAction* SaveResAction() const { return fSaveResAction; }
    QLabel* StatusPanel(int aIndex) const { return fPanels[static_cast<std::size_t>(aIndex)]; }
    QWidget* HrvResPanel() const { return fHrvResPanel; }
    THrvChart* RrChart() const { return fRrChart; }
    THrvChart* SpectrumChart() const { return fSpectrumChart; }
    THrvChart* ScattergramChart() const { return fScattergramChart; }
    THrvChart* HistogramChart() const { return fHistogramChart; }
    THrvChart* StructureChart() const { return fStructureChart; }
    QLineSeries* RrSeries() const { return fRrSeries; }
    QScatterSeries* ScattergramSeries() const { return fScattergramSeries; }
    QStackedBarSeries* SpectrumSeries() const { return fSpectrumSeries; }
    QBarSeries* HistogramSeries() const { return fHistogramSeries; }
    QPieSeries* StructureSeries() const { return fStructureSeries; }
    QPlainTextEdit* ConclusionMemo() const { return fConclusionMemo; }
    // The eleven figure fields in the order NN, SDNN, RMSSD, pNN50, TP, VLF, LF, HF,
    // LF/HF, LFn, HFn.
    const std::vector<QLineEdit*>& Fields() const { return fFields; }

private:
    void GrafRr();
    void GrafSpectrum();
    void GrafGistogram();
    void GrafStruct();
    void ShowFigures();
    void ShowConclusion();

    std::unique_ptr<THrvProcessor> fHrvP;
    TPatietnt fPatient;

    QAction* fCorrectionAction = nullptr;
    QAction* fCalculationAction = nullptr;
    QAction* fSaveResAction = nullptr;
    std::array<QLabel*, 3> fPanels{};
    QWidget* fHrvResPanel = nullptr;
    std::vector<QLineEdit*> fFields;
    THrvChart* fRrChart = nullptr;
    THrvChart* fSpectrumChart = nullptr;
    THrvChart* fScattergramChart = nullptr;
    THrvChart* fHistogramChart = nullptr;
    THrvChart* fStructureChart = nullptr;
    QLineSeries* fRrSeries = nullptr;
    QStackedBarSeries* fSpectrumSeries = nullptr;
    QScatterSeries* fScattergramSeries = nullptr;
    QBarSeries* fHistogramSeries = nullptr;
    QPieSeries* fStructureSeries = nullptr;
    QPlainTextEdit* fConclusionMemo = nullptr;
};

} // namespace kestrova
