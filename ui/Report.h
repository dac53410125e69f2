#pragma once
// The ECG strip report and its print preview: A4 pages laid out in millimetres with an
// information block about the patient, the recording and the conclusion, a page header
// and footer, and consecutive ECG strips of a chosen length, speed and sensitivity. The
// pages are painted with QPainter onto the preview, a printer or a PDF file.

#include "platform/vadazo/VadAzo.h"
#include "signal/EcgSignal.h"
#include "ui/StripViewReport.h"

#include <QDateTime>
#include <QDialog>
#include <QFont>
#include <QObject>
#include <QRectF>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QPrintPreviewWidget;
class QPushButton;
class QWheelEvent;

namespace kestrova {

class TLocl;

// The report's font of a kind (TReportText::Font).
QFont ReportFont(int aKind);

// A text of the page template. Its lines may name report variables in brackets
// ("[Name]"); the language document replaces them through the Memo property.
class TReportMemo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Memo READ Memo WRITE SetMemo)
public:
    TReportMemo(QObject* aParent, const char* aName, QStringList aMemo, QString aDisplayFormat = {});
    QStringList Memo() const { return fMemo; }
    void SetMemo(const QStringList& aValue) { fMemo = aValue; }
    // Date-time variables are written in this format ("dd.MM.yyyy").
    const QString& DisplayFormat() const { return fDisplayFormat; }

private:
    QStringList fMemo;
    QString fDisplayFormat;
};

// Page geometry, mm.
inline constexpr double cPageWidth = 210;
inline constexpr double cPageHeight = 297;
inline constexpr double cPageMarginLeft = 10;
inline constexpr double cPageMarginTop = 7;
inline constexpr double cPageHeaderHeight = 10;
inline constexpr double cPageFooterHeight = 8;
inline constexpr double cConclusionHeight = 40;
inline constexpr double cMasterDataHeight = 14;
inline constexpr double cMaxRecordLength = 120; // s

// A text of a prepared page, in mm from the page's top edge and the left margin: one line,
// measured to fit its box, or a rule, or a line to fill in.
struct TReportText {
    QRectF Mm;
    QString Memo; // the template text it comes from; empty for rules
    QString Text;
    int Font = 0;
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignTop;
    bool FillIn = false; // empty value: a line to fill in by hand
    bool Line = false;   // a rule across the rectangle's top
};

struct TReportCell;

struct TReportPage {
    bool Title = false;
    bool Header = false;
    // The information block, or the part of it that goes on from the page before.
    std::vector<TReportText> Texts;
    std::vector<std::unique_ptr<TStripView>> Strips;
};

class TReportForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportForm(QWidget* aParent = nullptr);
    ~TReportForm() override;

    TLocl* Locl() const { return fLocl; }
    void SetLocl(TLocl* aValue) { fLocl = aValue; }
    TEcgSignal* EcgProcessor() const { return fEcgProcessor; }
    void SetEcgProcessor(TEcgSignal* aValue);
    const TFileInfo* EcgInfo() const { return fEcgInfo; }
    void SetEcgInfo(const TFileInfo* aValue) { fEcgInfo = aValue; }
    const QString& Conclusion() const { return fConclusion; }
    void SetConclusion(const QString& aValue) { fConclusion = aValue; }
    std::int32_t StartTimeCount() const { return fStartTimeCount; }
    void SetStartTimeCount(std::int32_t aValue);
    const TPrintParam& PrintParam() const { return *fPrintParam; }

    void SensitivityComboBoxChange();
    void SweepSpeedComboBoxChange();
    void DurationComboBoxChange() { ShowPreview(); }
    void FromRecordStartCheckBoxClick() { SweepSpeedComboBoxChange(); }
    void PrintTitleCheckBoxClick();
    // Prints through the print dialog (run by the dialog runner), then shows the pages again.
    void PrintBitBtnClick();

    // Seconds of signal offered from the chosen start, at most 120.
    double GetRecordLength() const;
    // Prepares the pages (two passes) and shows them.
    void ShowPreview();
    // Writes the prepared pages to a PDF file; false when it cannot be written.
    bool SaveToPdf(const QString& aFileName, int aDotsPerInch = 600);
    // Paints the prepared pages, one device page each; false when the device fails.
    bool PaintReport(QPagedPaintDevice& aDevice);
    void PaintPage(QPainter& aCanvas, int aPage, double aDotsPerMm);
    // Every text of a prepared page (information block, page header and footer), in mm from
    // the page's top edge and the left margin.
    std::vector<TReportText> PageTexts(int aPage) const;

    QVariant frxUserDataSetGetValue(const QString& aName) const;
    QVariant ReportGetValue(const QString& aName) const;

    const std::vector<TReportPage>& Pages() const { return fPages; }
    int TotalPages() const { return fTotalPages; }
    double FreeSpace() const { return fFreeSpace; }
    // Heights of the prepared information block on the first page and of its conclusion, mm.
    double TitleHeight() const { return fTitleHeight; }
    double ConclusionValueHeight() const { return fConclusionValueHeight; }
    // The template's strip object.
    const TStripView& StripView() const { return *fStripView; }
    // Draw the strips' paper (on by default; off shows traces only).
    void SetPaintPaper(bool aValue) { fPaintPaper = aValue; }

    QComboBox* SensitivityComboBox() const { return fSensitivityComboBox; }
    QComboBox* SweepSpeedComboBox() const { return fSweepSpeedComboBox; }
    QComboBox* DurationComboBox() const { return fDurationComboBox; }
    QCheckBox* PrintTitleCheckBox() const { return fPrintTitleCheckBox; }
    QCheckBox* FromRecordStartCheckBox() const { return fFromRecordStartCheckBox; }
    QPushButton* PrintBitBtn() const { return fPrintBitBtn; }
    QPrintPreviewWidget* Preview() const { return fPreview; }
    QPrinter* Printer() const { return fPrinter.get(); }
    TReportMemo* Memo(const char* aName) const;

protected:
    void showEvent(QShowEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;

private:
    // The strip set-up before a strip is laid out: slice height, signal, print parameters.
    void ReportBeforePrint(TStripView& aStrip) const;
    void Prepare(bool aFinal);
    // Lays the information block out from the top of the first page, over as many pages as
    // its texts need; returns where the strips may start on its last page.
    double LayOutTitle();
    // The page header's texts and height, grown to its longest text.
    void LayOutHeader();
    std::vector<TReportText> FooterItems(int aPage) const;
    TReportCell Cell(const char* aMemo, double aX, double aWidth, int aFont,
                     Qt::Alignment aAlign = Qt::AlignLeft, int aPage = 0) const;
    QString Expand(const TReportMemo& aMemo, bool* aEmpty = nullptr, int aPage = 0) const;
    // The texts of a page in groups (its own, the page header's, the footer's), each in mm
    // from the top given with it.
    using TTextVisitor = std::function<void(const std::vector<TReportText>& aItems, double aTop)>;
    void VisitPageTexts(int aPage, const TTextVisitor& aVisit) const;
    // Items in mm from aTop.
    void DrawItems(QPainter& aCanvas, const std::vector<TReportText>& aItems, double aTop,
                   double aDotsPerMm) const;
    int RecordCount() const;
    std::int32_t StartSample() const;

    TLocl* fLocl = nullptr;
    TEcgSignal* fEcgProcessor = nullptr;
    const TFileInfo* fEcgInfo = nullptr;
    QString fConclusion;
    std::unique_ptr<TPrintParam> fPrintParam;
    int fSliceWidth = 175;
    double fFreeSpace = 0;
    bool fPrintTitle = true;
    std::int32_t fStartTimeCount = 0;

    QObject* fReport = nullptr;
    std::unique_ptr<TStripView> fStripView;
    std::vector<TReportPage> fPages;
    int fTotalPages = 0;
    int fCurrentRecord = 0;
    double fTitleHeight = 0;
    double fConclusionValueHeight = 0;
    double fConclusionExtra = 0;
    std::vector<TReportText> fHeaderTexts;
    double fHeaderHeight = cPageHeaderHeight;
    bool fPaintPaper = true;
    QDateTime fPrintTime;

    QPushButton* fPrintBitBtn = nullptr;
    QComboBox* fSensitivityComboBox = nullptr;
    QComboBox* fSweepSpeedComboBox = nullptr;
    QCheckBox* fPrintTitleCheckBox = nullptr;
    QCheckBox* fFromRecordStartCheckBox = nullptr;
    QComboBox* fDurationComboBox = nullptr;
    std::unique_ptr<QPrinter> fPrinter;
    QPrintPreviewWidget* fPreview = nullptr;
};

} // namespace kestrova
