/*
 * Builds, previews, prints and saves to PDF a report of an ECG record. The toolbar sets
 * sensitivity, sweep speed, duration, whether to print the information block, and whether to start
 * at the beginning of the record. Template texts are TReportMemo children of fReport that hold
 * "[Variable]" placeholders. Expand fills them from the TFileInfo through ReportGetValue, Cell
 * turns them into cells, and MakeRow wraps them at one fixed measuring resolution. Prepare lays
 * the pages out in millimetres: the header, the optional title block, then one TStripView per
 * strip. ShowPreview runs Prepare twice, first to count pages and measure the free room on page
 * one, then to grow the conclusion by that room and load the strips' data. PaintReport draws every
 * page on any paged device.
 */
#include "ui/Report.h"

#include "base/Numeric.h"
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/UserFormats.h"
#include "ui/yLocl.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrova {

// A text set in a column: broken into lines of the column's width, one item a line, so that
// no box is shorter or narrower than the text in it.
struct TReportCell {
    // Left edge and width in millimetres, measured from the left page margin; the text wraps at
    // Width.
    double X = 0;
    double Width = 0;
    // Name of the template memo the cell came from; it is copied into each item the cell produces.
    QString Memo;
    QString Text;
    // A TFontKind value, passed to ReportFont.
    int Font = 0;
    Qt::Alignment Align = Qt::AlignLeft;
    // Set when every variable of the memo came out empty: the cell is drawn as a line to fill in
    // by hand, and its text is not wrapped.
    bool FillIn = false;
};

namespace {

// The left margin is taken off both sides.
constexpr double cContentWidth = cPageWidth - 2 * cPageMarginLeft;
// Millimetres from the page top at which the body ends; VisitPageTexts draws the footer from here.
constexpr double cBandBottom = cPageHeight - cPageMarginTop - cPageFooterHeight;
// Rounding slack when a strip is laid into the room it was measured for.
constexpr double cFitSlack = 1e-6;
// The measuring image is set to this many dots per millimetre, that is 10 000 dots per metre.
constexpr double cTextDotsPerMm = 10;
// Room between texts set side by side, so that none runs into the next.
constexpr double cGutter = 3;
// A row of the information block: its template height, and the room it keeps around its lines.
constexpr double cRowHeight = 5.5;

// The combo-box entries, in order; the handlers index these arrays by the current item, so the
// defaults of 10 and 50 are items 2 and 3.
const float cSensitivities[] = {2.5F, 5, 10, 20, 40};
const float cSpeeds[] = {6.25F, 12.5F, 25, 50, 100, 200};

// The enumerators' values 0 to 3 are the font kinds that ReportFont and TReportCell::Font read.
enum TFontKind { fkNormal, fkBold, fkItalic, fkSmall };

// Texts are measured at a fixed resolution, so that every device lays the pages out alike.
const QImage& MeasureDevice() {
    // Built once, on the first call: a 1×1 image whose resolution alone matters to QFontMetricsF
    // and QTextLayout.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(static_cast<int>(cTextDotsPerMm * 1000));
        image.setDotsPerMeterY(static_cast<int>(cTextDotsPerMm * 1000));
        return image;
    }();
    return device;
}

// Line spacing in dots divided by dots per millimetre gives millimetres; for example, 45 dots give
// 4.5 mm.
double LineHeightMm(int aFont) {
    return QFontMetricsF(ReportFont(aFont), &MeasureDevice()).lineSpacing() / cTextDotsPerMm;
}

double TextWidthMm(const QString& aText, int aFont) {
    return QFontMetricsF(ReportFont(aFont), &MeasureDevice()).horizontalAdvance(aText) / cTextDotsPerMm;
}

// The lines a text breaks into at a width: at its line breaks, between words, and inside a
// word that is wider than the line.
QStringList WrappedLines(QString aText, int aFont, double aWidthMm) {
    // "\r\n" is replaced before a lone "\r", so each break becomes a single "\n"; in the other
    // order, "\r\n" would make two breaks and an empty line.
    aText.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString& paragraph : aText.split('\n')) {
        QTextLayout layout(paragraph, ReportFont(aFont), &MeasureDevice());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Width in dots at the measuring resolution; for example, 58 mm gives 580 dots.
            line.setLineWidth(aWidthMm * cTextDotsPerMm);
            QString text = paragraph.mid(line.textStart(), line.textLength());
            // Spaces at a wrap point stay inside the line's text range, so they are chopped to
            // keep right-aligned and centred lines from shifting.
            while (text.endsWith(' '))
                text.chop(1);
            lines.append(text);
        }
        layout.endLayout();
    }
    return lines;
}

// Cells side by side and their lines.
struct TRow {
    std::vector<TReportCell> Cells;
    std::vector<QStringList> Lines;
    double Pitch = 0; // the tallest font's line height
    int Count = 0;    // lines of the tallest cell
};

// Each cell wraps at its own width. Fill-in cells add no lines but their font still counts toward
// Pitch, and Count is the longest cell's line count.
TRow MakeRow(std::vector<TReportCell> aCells) {
    TRow row;
    for (const TReportCell& cell : aCells) {
        row.Lines.push_back(cell.FillIn ? QStringList() : WrappedLines(cell.Text, cell.Font, cell.Width));
        row.Pitch = std::max(row.Pitch, LineHeightMm(cell.Font));
        row.Count = std::max(row.Count, static_cast<int>(row.Lines.back().size()));
    }
    row.Cells = std::move(aCells);
    return row;
}

// The height of a row: the template's while its lines fit it with aMargin to spare, else its
// lines and that margin.
double RowHeight(const TRow& aRow, double aMinHeight, double aMargin) {
    // With a margin of cRowHeight minus the pitch, a one-line row is exactly cRowHeight. For
    // example, Count 2, pitch 4.2 and margin 1.3 give 9.7 mm.
    return std::max(aMinHeight, aRow.Count * aRow.Pitch + aMargin);
}

// One line of a cell's text, in a box one line high from aTop.
void AddLine(std::vector<TReportText>& aItems, const TReportCell& aCell, double aTop, const QString& aText) {
    // The box is one line of the cell's own font, not the row's Pitch, and top-aligned, so mixed
    // fonts share a line's top.
    aItems.push_back({QRectF(aCell.X, aTop, aCell.Width, LineHeightMm(aCell.Font)), aCell.Memo, aText,
                      aCell.Font, aCell.Align | Qt::AlignTop, false, false});
}

// A cell's line to fill in by hand, at the foot of the box.
void AddFillIn(std::vector<TReportText>& aItems, const TReportCell& aCell, double aTop, double aHeight) {
    aItems.push_back({QRectF(aCell.X, aTop, aCell.Width, aHeight),
                      aCell.Memo,
                      {},
                      aCell.Font,
                      aCell.Align | Qt::AlignTop,
                      true,
                      false});
}

// Line aLine of every cell that has one, at aTop.
void PlaceLine(std::vector<TReportText>& aItems, const TRow& aRow, qsizetype aLine, double aTop) {
    for (std::size_t i = 0; i < aRow.Cells.size(); ++i) {
        if (aRow.Cells[i].FillIn && aLine == 0) AddFillIn(aItems, aRow.Cells[i], aTop, aRow.Pitch);
        if (aLine < aRow.Lines[i].size()) AddLine(aItems, aRow.Cells[i], aTop, aRow.Lines[i][aLine]);
    }
}

// The row's items in the band from aTop, aHeight tall: its lines centred in the band, each
// cell's on its own (aEachCell) or all starting together.
void PlaceRow(std::vector<TReportText>& aItems, const TRow& aRow, double aTop, double aHeight,
              bool aEachCell) {
    for (std::size_t i = 0; i < aRow.Cells.size(); ++i) {
        // aEachCell centres each cell by its own line count. Otherwise every cell starts at the
        // top worked out from the tallest cell, so labels and values line up.
        const auto count = static_cast<double>(aEachCell ? aRow.Lines[i].size() : aRow.Count);
        // For example, a band of 9.7 mm holding two lines of pitch 4.2 gives first = aTop + (9.7 −
        // 8.4) / 2 = aTop + 0.65.
        const double first = aTop + (aHeight - count * aRow.Pitch) / 2;
        // The line to fill in keeps under the row's first line, however tall the row grew.
        if (aRow.Cells[i].FillIn)
            AddFillIn(aItems, aRow.Cells[i], aTop, std::min(aHeight, 2 * (first - aTop) + aRow.Pitch));
        for (qsizetype k = 0; k < aRow.Lines[i].size(); ++k)
            AddLine(aItems, aRow.Cells[i], first + static_cast<double>(k) * aRow.Pitch, aRow.Lines[i][k]);
    }
}

// Seconds of signal the record holds, rounded as the archive list rounds them.
std::optional<std::int64_t> RecordedSeconds(const TFileInfo& aInfo) {
    // A non-positive rate gives no value, so SpecifiedDuration shows an empty text; a negative
    // length counts as 0.
    if (aInfo.EcgMeasFreq() <= 0) return std::nullopt;
    return RoundTo<std::int64_t>(static_cast<double>(std::max(aInfo.EcgLength(), 0)) / aInfo.EcgMeasFreq());
}

QString FormatDateTime(TDateTime aValue, const QString& aFormat) {
    // A zero date-time gives empty text, so a memo that names only it becomes a line to fill in.
    if (aValue == 0) return {};
    const QDateTime dt = DateTimeToQDateTime(aValue);
    return dt.isValid() ? dt.toString(aFormat) : QString();
}

QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// A template text: name, lines, and the format of its date-time variables.
struct TMemoDef {
    const char* Name;
    const char* Text;
    const char* Format;
};

// Names must be unique, because Memo looks each one up by object name. Format applies to [Now] and
// to date-time values, and an empty Text gives a memo with no lines.
const TMemoDef cMemos[] = {
    {"OrganizationValueMemo", "[Organization]", ""},
    {"OrganizationAddressValueMemo", "[OrganizationAddress]", ""},
    {"OrganizationPhoneValueMemo", "[OrganizationPhone]", ""},
    {"PatientMemo", "Пациент", ""},
    {"NameMemo", "Ф.И.О.:", ""},
    {"NameValueMemo", "[Name]", ""},
    {"BirthDateMemo", "Дата рождения:", ""},
    {"BirthDateValueMemo", "[BirthDate]", "dd.MM.yyyy"},
    {"GenderMemo", "Пол:", ""},
    {"GenderValueMemo", "[Gender]", ""},
    {"HeightMemo", "Рост:", ""},
    {"HeightValueMemo", "[Height] см", ""},
    {"WeightMemo", "Вес:", ""},
    {"WeightValueMemo", "[Weight] кг", ""},
    {"PhoneMemo", "Телефон:", ""},
    {"PhoneValueMemo", "[Phone]", ""},
    {"EmailMemo", "E-mail:", ""},
    {"EmailValueMemo", "[Email]", ""},
    {"IdCodeMemo", "Идентификатор:", ""},
    {"IdCodeValueMemo", "[IdCode]", ""},
    {"CommentMemo", "Комментарий:", ""},
    {"CommentValueMemo", "[RecordComment]", ""},
    {"RecordingMemo", "Запись", ""},
    {"RecDateMemo", "Дата записи:", ""},
    {"RecDateValueMemo", "[StartRecordTime]", "dd.MM.yyyy"},
    {"RecTimeMemo", "Время записи:", ""},
    {"RecTimeValueMemo", "[StartRecordTime]", "hh:mm:ss"},
    {"DurationMemo", "Длительность:", ""},
    {"DurationValueMemo", "[SpecifiedDuration]", ""},
    {"ElectrodesTypeMemo", "Электроды:", ""},
    {"ElectrodesTypeValueMemo", "[CableCode]", ""},
    {"RecorderMemo", "Регистратор:", ""},
    {"RecorderValueMemo", "[RecorderModel] #[RecorderSerialNo]", ""},
    {"NoteMemo", "Примечание:", ""},
    {"NoteValueMemo", "[Note]", ""},
    {"ConclusionMemo", "Заключение:", ""},
    {"ConclusionValueMemo", "[Conclusion]", ""},
    {"DoctorMemo", "Врач", ""},
    {"HeaderDoctorMemo", "Врач: [Doctor]", ""},
    {"HeaderOrganizationMemo", "[Organization]", ""},
    {"HeaderPatientMemo", "Пациент: [Name]", ""},
    {"HeaderDateMemo", "[StartRecordTime]", "dd.MM.yyyy hh:mm:ss"},
    {"VarnholtComMemo", "", ""},
    {"PageMemo", "Страница: [Page#] из [TotalPages#]", ""},
    {"NowMemo", "[Now]", "dd.MM.yyyy hh:mm:ss"},
};

} // namespace

// Bold is 11 pt, small is 7.5 pt and every other kind is 9 pt. The same font serves for measuring
// and for drawing, so the layout matches the output.
QFont ReportFont(int aKind) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(aKind == fkBold ? 11 : aKind == fkSmall ? 7.5 : 9);
    font.setBold(aKind == fkBold);
    font.setItalic(aKind == fkItalic);
    return font;
}

// The name becomes the objectName, by which TReportForm::Memo finds the memo.
TReportMemo::TReportMemo(QObject* aParent, const char* aName, QStringList aMemo, QString aDisplayFormat)
    : QObject(aParent), fMemo(std::move(aMemo)), fDisplayFormat(std::move(aDisplayFormat)) {
    setObjectName(QString::fromLatin1(aName));
}

TReportForm::TReportForm(QWidget* aParent)
    : QDialog(aParent), fPrintParam(std::make_unique<TPrintParam>()),
      fStripView(std::make_unique<TStripView>()) {
    setObjectName(QStringLiteral("ReportForm"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setWindowState(Qt::WindowMaximized);
    // Set directly, because the combo boxes get their first items before their signals are
    // connected, so their handlers do not run during construction.
    fPrintParam->SetSweepSpeed(50);
    fPrintParam->SetSensitivity(10);

    fReport = new QObject(this);
    fReport->setObjectName(QStringLiteral("Report"));
    // One memo per cMemos entry, each a child of fReport; Memo finds them there, and they are
    // destroyed with the form.
    for (const TMemoDef& m : cMemos) {
        const QString text = QString::fromUtf8(m.Text);
        new TReportMemo(fReport, m.Name, text.isEmpty() ? QStringList() : QStringList{text},
                        QString::fromLatin1(m.Format));
    }
    Memo("VarnholtComMemo")
        ->SetMemo({QString::fromLatin1(cMakerSite).remove(QRegularExpression("^https?://"))});

    // The strip object sits at the top-left corner of the data band.
    fStripView->SetSliceWidth(fSliceWidth);
    // The callback answers from fCurrentRecord, which Prepare sets before each strip loads its
    // data.
    fStripView->SetDataSet([this](const QString& aField) { return frxUserDataSetGetValue(aField); },
                           QStringLiteral("Strip"));

    auto* layout = new QVBoxLayout(this);
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("TopPanel"));
    auto* bar = new QHBoxLayout(top);
    fPrintBitBtn = new QPushButton(QStringLiteral("Печать"), top);
    fPrintBitBtn->setObjectName(QStringLiteral("PrintBitBtn"));
    bar->addWidget(fPrintBitBtn);
    const auto label = [&](const char* aName, const QString& aText) {
        auto* l = new QLabel(aText, top);
        l->setObjectName(QString::fromLatin1(aName));
        bar->addWidget(l);
    };
    const auto combo = [&](const char* aName, const QStringList& aItems, int aIndex) {
        auto* c = new QComboBox(top);
        c->setObjectName(QString::fromLatin1(aName));
        c->addItems(aItems);
        c->setCurrentIndex(aIndex);
        bar->addWidget(c);
        return c;
    };
    QStringList sensitivities;
    for (const float v : cSensitivities)
        sensitivities.append(UserNumberText(v));
    QStringList speeds;
    for (const float v : cSpeeds)
        speeds.append(UserNumberText(v));
    label("AmpLabel", QStringLiteral("Масштаб, мм/мВ"));
    fSensitivityComboBox = combo("SensitivityComboBox", sensitivities, 2);
    label("SpeedLabel", QStringLiteral("Скорость, мм/сек"));
    fSweepSpeedComboBox = combo("SweepSpeedComboBox", speeds, 3);
    fPrintTitleCheckBox = new QCheckBox(QStringLiteral("Информационный блок"), top);
    fPrintTitleCheckBox->setObjectName(QStringLiteral("PrintTitleCheckBox"));
    fPrintTitleCheckBox->setChecked(true);
    bar->addWidget(fPrintTitleCheckBox);
    fFromRecordStartCheckBox = new QCheckBox(QStringLiteral("С начала записи"), top);
    fFromRecordStartCheckBox->setObjectName(QStringLiteral("FromRecordStartCheckBox"));
    fFromRecordStartCheckBox->setChecked(true);
    bar->addWidget(fFromRecordStartCheckBox);
    label("DurationLabel", QStringLiteral("Длительность, сек"));
    // Starts empty and unselected; SweepSpeedComboBoxChange fills it once an ECG source is set.
    fDurationComboBox = combo("DurationComboBox", {}, -1);
    bar->addStretch(1);
    layout->addWidget(top);

    // A high-resolution A4 portrait page with full-page coordinates, so the millimetre layout with
    // its own margins starts at the paper corner.
    fPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    fPrinter->setPageSize(QPageSize(QPageSize::A4));
    fPrinter->setPageOrientation(QPageLayout::Portrait);
    fPrinter->setFullPage(true);
    fPreview = new QPrintPreviewWidget(fPrinter.get(), this);
    fPreview->setObjectName(QStringLiteral("Preview"));
    // The preview asks for a paint and receives the pages laid out by the last ShowPreview.
    connect(fPreview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* aPrinter) {
        if (aPrinter) PaintReport(*aPrinter);
    });
    layout->addWidget(fPreview, 1);

    connect(fPrintBitBtn, &QPushButton::clicked, this, [this] { PrintBitBtnClick(); });
    // Connected after the initial indexes are set, so building the form does not start a preview.
    connect(fSensitivityComboBox, &QComboBox::currentIndexChanged, this,
            [this] { SensitivityComboBoxChange(); });
    connect(fSweepSpeedComboBox, &QComboBox::currentIndexChanged, this,
            [this] { SweepSpeedComboBoxChange(); });
    connect(fDurationComboBox, &QComboBox::currentIndexChanged, this, [this] { DurationComboBoxChange(); });
    connect(fPrintTitleCheckBox, &QCheckBox::clicked, this, [this] { PrintTitleCheckBoxClick(); });
    connect(fFromRecordStartCheckBox, &QCheckBox::clicked, this, [this] { FromRecordStartCheckBoxClick(); });
}

TReportForm::~TReportForm() = default;

// Searches direct children only and gives null for an unknown name, so every name passed to Cell
// must appear in cMemos.
TReportMemo* TReportForm::Memo(const char* aName) const {
    return fReport->findChild<TReportMemo*>(QString::fromLatin1(aName), Qt::FindDirectChildrenOnly);
}

void TReportForm::SetEcgProcessor(TEcgSignal* aValue) {
    fEcgProcessor = aValue;
    // The duration list depends on the record length, which depends on the source, so it is
    // rebuilt.
    SweepSpeedComboBoxChange();
}

void TReportForm::SetStartTimeCount(std::int32_t aValue) {
    fStartTimeCount = aValue;
    // The start sample changes the remaining length whenever "from record start" is unchecked.
    SweepSpeedComboBoxChange();
}

void TReportForm::SensitivityComboBoxChange() {
    const int index = fSensitivityComboBox->currentIndex();
    // An index outside 0..4, such as −1 when nothing is selected, falls back to 10; 5 is the size
    // of cSensitivities.
    fPrintParam->SetSensitivity(index >= 0 && index < 5 ? cSensitivities[index] : 10.0F);
    ShowPreview();
}

void TReportForm::SweepSpeedComboBoxChange() {
    // Without a source nothing is built, so the first preview waits for SetEcgProcessor.
    if (!fEcgProcessor) return;
    const int index = fSweepSpeedComboBox->currentIndex();
    fPrintParam->SetSweepSpeed(index >= 0 && index < 6 ? cSpeeds[index] : 50.0F);
    const double speed = fPrintParam->SweepSpeed();
    // Each strip covers fSliceWidth / speed seconds. For example, 30 s at 25 mm/s with a 150 mm
    // slice gives ceil(30 × 25 / 150) = 5 entries: 6, 12, 18, 24 and 30 s.
    const double count = std::ceil(GetRecordLength() * speed / fSliceWidth);
    {
        // Blocks the duration handler while the list is cleared and refilled, so ShowPreview runs
        // once, at the end.
        const QSignalBlocker blocker(fDurationComboBox);
        fDurationComboBox->clear();
        for (int i = 1; i <= static_cast<int>(count); ++i)
            fDurationComboBox->addItem(UserNumberText(i * fSliceWidth / speed));
        // The last entry, the longest duration, is selected, so the whole record is printed by
        // default.
        fDurationComboBox->setCurrentIndex(fDurationComboBox->count() - 1);
    }
    ShowPreview();
}

void TReportForm::PrintTitleCheckBoxClick() {
    fPrintTitle = fPrintTitleCheckBox->isChecked();
    ShowPreview();
}

std::int32_t TReportForm::StartSample() const {
    // Checked gives sample 0; unchecked gives the sample set by SetStartTimeCount.
    return fFromRecordStartCheckBox->isChecked() ? 0 : fStartTimeCount;
}

double TReportForm::GetRecordLength() const {
    if (!fEcgProcessor) return 0;
    const std::int32_t rate = fEcgProcessor->EcgMeasFreq();
    if (rate <= 0) return 0;
    // Seconds from the start sample to the end. For example, 15 000 samples with a start of 5 000
    // at 500 Hz give 20 s; a start past the end clamps to 0.
    const double length = (static_cast<double>(fEcgProcessor->EcgLength()) - StartSample()) / rate;
    return std::clamp(length, 0.0, cMaxRecordLength);
}

int TReportForm::RecordCount() const {
    const double speed = fPrintParam->SweepSpeed();
    if (!(speed > 0)) return 0;
    double duration = GetRecordLength();
    double chosen = 0;
    // A duration that parses in the user's number format overrides the record length; an empty
    // list leaves the record length in use.
    if (ReadUserNumber(fDurationComboBox->currentText(), chosen)) duration = chosen;
    // Never more strips than the longest duration offered.
    const double limit = std::ceil(cMaxRecordLength * speed / fSliceWidth);
    // For example, 12 s with a 150 mm slice at 25 mm/s (6 s a strip) gives 2 strips; the result
    // stays between 0 and limit.
    return static_cast<int>(std::clamp(std::ceil(duration / (fSliceWidth / speed)), 0.0, limit));
}

// Only "Strip" gives a sample: rate × record × seconds per strip + start, rounded. For example,
// 500 Hz, record 2, 6 s and start 0 give 6000; other names or no source give an empty QVariant.
QVariant TReportForm::frxUserDataSetGetValue(const QString& aName) const {
    if (aName.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) return QStringLiteral("Caption");
    if (aName.compare(QLatin1String("Strip"), Qt::CaseInsensitive) != 0 || !fEcgProcessor) return {};
    const double speed = fPrintParam->SweepSpeed();
    if (!(speed > 0)) return {};
    const double first =
        static_cast<double>(fEcgProcessor->EcgMeasFreq()) * fCurrentRecord * fSliceWidth / speed +
        StartSample();
    return QVariant::fromValue<qlonglong>(RoundTo<std::int64_t>(first));
}

QVariant TReportForm::ReportGetValue(const QString& aName) const {
    const auto is = [&aName](const char* aVar) {
        return aName.compare(QLatin1String(aVar), Qt::CaseInsensitive) == 0;
    };
    // The conclusion is answered even without file info; every other name needs fEcgInfo.
    if (is("Conclusion")) return fConclusion;
    if (!fEcgInfo) return {};
    const TFileInfo& info = *fEcgInfo;
    if (is("EcgMeasFreq")) return info.EcgMeasFreq();
    if (is("EcgChannelCount")) return info.EcgChannelCount();
    if (is("EcgLeadSystem")) return info.EcgLeadSystem();
    if (is("EcgLength")) return info.EcgLength();
    if (is("OneMillivoltValue")) return static_cast<double>(info.OneMillivoltValue());
    if (is("StartRecordTime")) return info.StartRecordTime();
    if (is("BirthDate")) return info.BirthDate();
    // String getters matched by name, case-insensitively; their std::string results are read as
    // UTF-8 by fromStdString.
    const std::pair<const char*, std::string (TFileInfo::*)() const> texts[] = {
        {"RecorderModel", &TFileInfo::RecorderModel},
        {"RecorderSerialNo", &TFileInfo::RecorderSerialNo},
        {"Name", &TFileInfo::Name},
        {"Note", &TFileInfo::Note},
        {"IdCode", &TFileInfo::IdCode},
        {"Address", &TFileInfo::Address},
        {"Phone", &TFileInfo::Phone},
        {"Email", &TFileInfo::Email},
        {"Doctor", &TFileInfo::Doctor},
        {"Organization", &TFileInfo::Organization},
        {"OrganizationAddress", &TFileInfo::OrganizationAddress},
        {"OrganizationPhone", &TFileInfo::OrganizationPhone},
        {"OrganizationEmail", &TFileInfo::OrganizationEmail},
        {"Extra", &TFileInfo::Extra},
        {"SenderAddress", &TFileInfo::SenderAddress},
        {"RecordComment", &TFileInfo::RecordComment}};
    for (const auto& [name, get] : texts)
        if (is(name)) return QString::fromStdString((info.*get)());
    if (is("Gender")) {
        if (info.Gender() == 0) return Row(27);
        if (info.Gender() == 1) return Row(28);
        // Any other gender code gives an empty value, which leaves the memo to be filled in by
        // hand.
        return {};
    }
    if (is("Height")) return info.Height();
    if (is("Weight")) return info.Weight();
    if (is("StopStatus")) return info.StopStatus();
    if (is("RecordPriority")) return info.RecordPriority();
    if (is("RecordId")) return QVariant::fromValue<qulonglong>(info.RecordId());
    if (is("CableCode")) return Row(info.CableCode() == 13 ? 52 : 53);
    if (is("SpecifiedDuration")) {
        // A live recording specifies none: its recorded length stands there.
        const std::optional<std::int64_t> seconds =
            info.SpecifiedDuration() > 0 ? info.SpecifiedDuration() : RecordedSeconds(info);
        if (!seconds) return QString();
        const std::int64_t s = *seconds;
        // For example, 3725 s gives "01:02:05"; each part is zero-padded to at least two digits,
        // and hours are not capped.
        return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                                 static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    }
    return {};
}

// The memo's lines with each "[Variable]" replaced by its value; aEmpty tells whether
// every variable it names came out empty.
QString TReportForm::Expand(const TReportMemo& aMemo, bool* aEmpty, int aPage) const {
    // Matches a bracketed name containing no "]"; "[RecorderModel] #[RecorderSerialNo]" yields two
    // matches, and the text between them is copied unchanged.
    static const QRegularExpression variable(QStringLiteral("\\[([^\\]]+)\\]"));
    QString text = aMemo.Memo().join('\n');
    bool empty = true;
    bool any = false;
    QString out;
    qsizetype at = 0;
    for (auto it = variable.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        any = true;
        const QString name = m.captured(1);
        QString value;
        if (name == QLatin1String("Page#")) {
            // Page numbers count from 1; the total is the fTotalPages kept by Prepare and
            // ShowPreview.
            value = QString::number(aPage + 1);
        } else if (name == QLatin1String("TotalPages#")) {
            value = QString::number(fTotalPages);
        } else if (name == QLatin1String("Now")) {
            // fPrintTime is fixed in ShowPreview, so every page shows the same time.
            value = fPrintTime.toString(aMemo.DisplayFormat());
        } else {
            const QVariant v = ReportGetValue(name);
            // A double is formatted as a date-time only when the memo has a format. An Int of 0
            // counts as no value, so a height of 0 leaves the memo empty.
            if (v.typeId() == QMetaType::Double && !aMemo.DisplayFormat().isEmpty())
                value = FormatDateTime(v.toDouble(), aMemo.DisplayFormat());
            else if (v.typeId() == QMetaType::Int)
                value = v.toInt() == 0 ? QString() : QString::number(v.toInt());
            else
                value = v.toString();
        }
        if (!value.isEmpty()) empty = false;
        out += value;
    }
    out += text.mid(at);
    // For example, "[Height] см" with height 0 gives an empty result and *aEmpty true; a memo
    // without variables, such as a label, never counts as empty.
    if (aEmpty) *aEmpty = any && empty;
    return any && empty ? QString() : out;
}

// A template text as a cell: its value, or a line to fill in by hand when every variable it
// names is empty.
TReportCell TReportForm::Cell(const char* aMemo, double aX, double aWidth, int aFont, Qt::Alignment aAlign,
                              int aPage) const {
    bool empty = false;
    QString text = Expand(*Memo(aMemo), &empty, aPage);
    // aPage matters only to memos that name [Page#], as the footer's does.
    return {aX, aWidth, QString::fromLatin1(aMemo), std::move(text), aFont, aAlign, empty};
}

double TReportForm::LayOutTitle() {
    // A pointer rather than a reference, because room() switches it to the texts of a new page.
    std::vector<TReportText>* items = &fPages.back().Texts;
    // When the title is printed, the first page has no running header, so the block starts at the
    // top margin.
    double y = cPageMarginTop;
    // What does not fit above the footer goes on under the next page's header.
    const double freshTop = cPageMarginTop + fHeaderHeight;
    const auto room = [&](double aHeight) {
        // Does nothing when the height fits, or when y is still at the top of a page, so an item
        // taller than a page cannot push out page after page; otherwise it opens a page with a
        // header and moves y under it.
        if (y + aHeight <= cBandBottom + cFitSlack || y <= freshTop) return;
        fPages.emplace_back();
        fPages.back().Header = true;
        items = &fPages.back().Texts;
        y = freshTop;
    };
    // A row at least aMinHeight tall that grows with its lines. A row that does not fit goes on
    // the next page whole; one taller than a page goes on line by line.
    const auto row = [&](std::vector<TReportCell> aCells, double aMinHeight, double aMargin) {
        const TRow cells = MakeRow(std::move(aCells));
        const double height = RowHeight(cells, aMinHeight, aMargin);
        room(height);
        // A row that still does not fit after room() is taller than a fresh page's band, so it
        // goes on one line at a time, checking the break before each line.
        if (y + height <= cBandBottom + cFitSlack) {
            PlaceRow(*items, cells, y, height, false);
            y += height;
            return;
        }
        // At least one pass, so a row of fill-in cells alone (Count 0) still places its fill-in
        // lines.
        for (int k = 0; k < std::max(cells.Count, 1); ++k) {
            room(cells.Pitch);
            PlaceLine(*items, cells, k, y);
            y += cells.Pitch;
        }
    };
    const Qt::Alignment centre = Qt::AlignHCenter;
    row({Cell("OrganizationValueMemo", 0, cContentWidth, fkBold, centre)}, 6, 1);
    row({Cell("OrganizationAddressValueMemo", 0, cContentWidth, fkItalic, centre)}, 5, 1);
    row({Cell("OrganizationPhoneValueMemo", 0, cContentWidth, fkItalic, centre)}, 5, 1);
    y += 1;
    // A Line item: a rectangle of zero height, drawn as a horizontal rule, with 1 mm of space
    // above and below.
    items->push_back({QRectF(0, y, cContentWidth, 0), {}, {}, fkNormal, {}, false, true});
    y += 1;

    // The patient and the recording side by side, a label and its value a row; a row grows
    // with the longest of its texts.
    struct TColumn {
        // Millimetres: a label gets LabelWidth less the gutter, and its value starts at X +
        // LabelWidth.
        double X, LabelWidth, ValueWidth;
        std::vector<std::pair<const char*, const char*>> Rows;
    };
    const TColumn columns[] = {{0,
                                35,
                                58,
                                {{"NameMemo", "NameValueMemo"},
                                 {"BirthDateMemo", "BirthDateValueMemo"},
                                 {"GenderMemo", "GenderValueMemo"},
                                 {"HeightMemo", "HeightValueMemo"},
                                 {"WeightMemo", "WeightValueMemo"},
                                 {"PhoneMemo", "PhoneValueMemo"},
                                 {"EmailMemo", "EmailValueMemo"},
                                 {"IdCodeMemo", "IdCodeValueMemo"},
                                 {"CommentMemo", "CommentValueMemo"}}},
                               {97,
                                38,
                                55,
                                {{"RecDateMemo", "RecDateValueMemo"},
                                 {"RecTimeMemo", "RecTimeValueMemo"},
                                 {"DurationMemo", "DurationValueMemo"},
                                 {"ElectrodesTypeMemo", "ElectrodesTypeValueMemo"},
                                 {"RecorderMemo", "RecorderValueMemo"}}}};
    const double pitch = LineHeightMm(fkNormal);
    row({Cell("PatientMemo", 0, 93, fkBold), Cell("RecordingMemo", 97, 93, fkBold)}, cRowHeight,
        cRowHeight - pitch);
    // The patient column has nine rows and the recording column five, so the last four rows hold
    // patient cells only.
    const std::size_t rows = std::max(columns[0].Rows.size(), columns[1].Rows.size());
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<TReportCell> cells;
        for (const TColumn& c : columns) {
            if (i >= c.Rows.size()) continue;
            cells.push_back(Cell(c.Rows[i].first, c.X, c.LabelWidth - cGutter, fkNormal));
            cells.push_back(Cell(c.Rows[i].second, c.X + c.LabelWidth, c.ValueWidth, fkNormal));
        }
        row(std::move(cells), cRowHeight, cRowHeight - pitch);
    }
    y += 1;

    // A text under its title, at least aMinHeight tall. Where it does not fit whole, its lines
    // go on over the following pages and it ends with its last line.
    const auto text = [&](const char* aTitleMemo, const char* aValueMemo, double aMinHeight) {
        const TReportCell value = Cell(aValueMemo, 0, cContentWidth, fkNormal);
        const QStringList lines =
            value.FillIn ? QStringList() : WrappedLines(value.Text, value.Font, value.Width);
        const double height = std::max(aMinHeight, static_cast<double>(lines.size()) * pitch);
        // The fill-in box is capped at what a fresh page holds under a title row, so an empty tall
        // text never needs more than one page.
        const double fillIn = std::min(height, cBandBottom - freshTop - cRowHeight);
        // The title keeps to the text's first line.
        room(cRowHeight + (lines.isEmpty() ? fillIn : std::min(height, pitch)));
        row({Cell(aTitleMemo, 0, cContentWidth, fkBold)}, cRowHeight, cRowHeight - LineHeightMm(fkBold));
        const bool whole = y + height <= cBandBottom + cFitSlack;
        if (lines.isEmpty()) {
            AddFillIn(*items, value, y, whole ? height : fillIn);
            y += whole ? height : fillIn;
            return;
        }
        const double end = y + height;
        for (const QString& line : lines) {
            if (!whole) room(pitch);
            AddLine(*items, value, y, line);
            y += pitch;
        }
        // A text shorter than aMinHeight still takes up its minimum height.
        if (whole) y = end;
    };
    text("NoteMemo", "NoteValueMemo", cRowHeight);
    y += 1;
    // The conclusion takes the template's height plus the room the strips leave on the first
    // page; the template itself never grows.
    text("ConclusionMemo", "ConclusionValueMemo", cConclusionHeight + fConclusionExtra);

    // The signature stands at the foot of its 7 mm row, rising with its lines.
    const QString doctor = QString::fromStdString(fEcgInfo ? fEcgInfo->Doctor() : std::string());
    // With no doctor, the slashes enclose 20 spaces.
    const QString signature = Memo("DoctorMemo")->Memo().join(' ') + QStringLiteral("___________________/") +
                              (doctor.isEmpty() ? QString(20, ' ') : doctor) + '/';
    const TRow sign = MakeRow(
        {{0, cContentWidth, QStringLiteral("DoctorMemo"), signature, fkNormal, Qt::AlignRight, false}});
    // At least 7 mm with no margin; the next line puts the text's lines at the foot of the row.
    const double signHeight = RowHeight(sign, 7, 0);
    room(signHeight);
    PlaceRow(*items, sign, y + signHeight - sign.Count * sign.Pitch, sign.Count * sign.Pitch, false);
    // The bottom of the title block, from which Prepare places the strips.
    return y + signHeight;
}

void TReportForm::LayOutHeader() {
    // The date takes the room it needs, at most a quarter; the doctor, the institution and the
    // patient share the rest.
    TReportCell date = Cell("HeaderDateMemo", 0, 0, fkSmall);
    // The date's text width plus 1 mm, capped at a quarter of the content width after three
    // gutters.
    date.Width = std::min(TextWidthMm(date.Text, fkSmall) + 1, (cContentWidth - 3 * cGutter) / 4);
    date.X = cContentWidth - date.Width;
    // The three other cells start at 0, w + gutter and 2(w + gutter), so the third ends one gutter
    // before date.X.
    const double w = (date.X - 3 * cGutter) / 3;
    std::vector<TReportCell> cells;
    for (const char* name : {"HeaderDoctorMemo", "HeaderOrganizationMemo", "HeaderPatientMemo"})
        cells.push_back(Cell(name, static_cast<double>(cells.size()) * (w + cGutter), w, fkSmall));
    cells.push_back(std::move(date));
    // Header cells show their text, empty or not, and never a line to fill in.
    for (TReportCell& cell : cells)
        cell.FillIn = false;
    // The header grows with its longest text, and the strips under it make room.
    const TRow header = MakeRow(std::move(cells));
    // With short texts the height is cPageHeaderHeight − 2; adding the 1 mm rule offset and 1 mm
    // below it makes fHeaderHeight exactly cPageHeaderHeight.
    const double height = RowHeight(header, cPageHeaderHeight - 2, 1);
    fHeaderTexts.clear();
    // Placed from 0; VisitPageTexts shifts the header down by cPageMarginTop.
    PlaceRow(fHeaderTexts, header, 0, height, false);
    fHeaderTexts.push_back({QRectF(0, height + 1, cContentWidth, 0), {}, {}, fkNormal, {}, false, true});
    fHeaderHeight = height + 2;
}

std::vector<TReportText> TReportForm::FooterItems(int aPage) const {
    // The cells span 0–57, 60–130 and 133–190 mm, with a gutter between neighbours.
    std::vector<TReportCell> cells{Cell("VarnholtComMemo", 0, 60 - cGutter, fkSmall),
                                   Cell("PageMemo", 60, 70, fkSmall, Qt::AlignHCenter, aPage),
                                   Cell("NowMemo", 130 + cGutter, 60 - cGutter, fkSmall, Qt::AlignRight)};
    for (TReportCell& cell : cells)
        cell.FillIn = false;
    const TRow footer = MakeRow(std::move(cells));
    std::vector<TReportText> items{{QRectF(0, 0, cContentWidth, 0), {}, {}, fkNormal, {}, false, true}};
    // Built on each visit, so the page number is current; a rule at 0, and the texts in the band
    // below it, each cell centred by its own line count.
    PlaceRow(items, footer, 1, cPageFooterHeight - 1, true);
    return items;
}

void TReportForm::ReportBeforePrint(TStripView& aStrip) const {
    const int channels = fEcgProcessor ? std::max(fEcgProcessor->EcgChannelCount(), 0) : 0;
    // Six channels get 18.3 mm slices and any other count 20 mm; channels + 1 slices are reserved.
    double slice = channels == 6 ? 18.3 : 20;
    // A strip never outgrows a page: its slices shrink rather than leads being left out.
    const double band = cBandBottom - cPageMarginTop - fHeaderHeight;
    // For example, a 240 mm band with a 10 mm top margin and 12 channels: 13 × 20 + 10 = 270 >
    // 240, so slice = 230 / 13 ≈ 17.7 mm.
    if ((channels + 1) * slice + aStrip.MarginTop() > band)
        slice = (band - aStrip.MarginTop()) / (channels + 1);
    aStrip.SetSliceHeight(slice);
    aStrip.SetEcgProcessor(fEcgProcessor);
    aStrip.SetPrintParam(*fPrintParam);
    aStrip.SetStartRecordTime(fEcgInfo ? fEcgInfo->StartRecordTime() : 0);
    aStrip.PaintPaper = fPaintPaper;
}

void TReportForm::Prepare(bool aFinal) {
    fPages.clear();
    fPages.emplace_back();
    double y = cPageMarginTop;
    // The first pass lays out without extra room; the final pass adds the free space the first
    // pass measured.
    fConclusionExtra = aFinal ? fFreeSpace : 0;
    LayOutHeader();
    if (fPrintTitle) {
        fPages.back().Title = true;
        y = LayOutTitle();
        // The lowest bottom among the first page's items, measured from the top margin.
        fTitleHeight = 0;
        for (const TReportText& text : fPages.front().Texts)
            fTitleHeight = std::max(fTitleHeight, text.Mm.bottom() - cPageMarginTop);
        fConclusionValueHeight = std::max(cConclusionHeight + fConclusionExtra, 0.0);
    } else {
        fPages.back().Header = true;
        fTitleHeight = 0;
        // Without the title block, the first page gets the header and the strips start under it.
        y += fHeaderHeight;
    }
    const int records = RecordCount();
    for (int record = 0; record < records; ++record) {
        auto strip = std::make_unique<TStripView>();
        strip->Assign(*fStripView);
        ReportBeforePrint(*strip);
        const double band = std::max(cMasterDataHeight, strip->Height);
        // A strip goes on the next page when it does not fit, unless the page is still
        // empty: every strip is placed once, whatever its height.
        const bool pageEmpty =
            fPages.back().Strips.empty() && !fPages.back().Title && fPages.back().Texts.empty();
        // pageEmpty lets a strip taller than the band sit alone on a page instead of opening page
        // after page.
        if (y + band > cBandBottom + cFitSlack && !pageEmpty) {
            fPages.emplace_back();
            fPages.back().Header = true;
            y = cPageMarginTop + fHeaderHeight;
        }
        // Only in the first pass, and only on page one: each strip that still fits leaves
        // fFreeSpace as the room under it. Growing the conclusion by that room in the final pass
        // still leaves the same strips on page one.
        if (!aFinal && fPages.size() == 1) {
            const double free = cBandBottom - y;
            if (free >= strip->Height) fFreeSpace = free - strip->Height;
        }
        strip->Left = cPageMarginLeft;
        strip->Top = y;
        // The data-set callback reads fCurrentRecord to find this strip's first sample.
        fCurrentRecord = record;
        // Strip data is loaded in the final pass only; the first pass merely measures.
        if (aFinal) strip->GetData();
        fPages.back().Strips.push_back(std::move(strip));
        y += band;
    }
    // This page count serves [TotalPages#] while the final pass lays out the title.
    if (!aFinal) fTotalPages = static_cast<int>(fPages.size());
}

void TReportForm::ShowPreview() {
    // Cleared so that, when no strip fits on page one, the final pass adds nothing instead of an
    // earlier value.
    fFreeSpace = 0;
    fPrintTime = QDateTime::currentDateTime();
    Prepare(false);
    Prepare(true);
    fTotalPages = static_cast<int>(fPages.size());
    // A hidden form skips the redraw; showEvent runs ShowPreview again.
    if (isVisible()) fPreview->updatePreview();
}

void TReportForm::DrawItems(QPainter& aCanvas, const std::vector<TReportText>& aItems, double aTop,
                            double aDotsPerMm) const {
    const double s = aDotsPerMm;
    QPen pen(Qt::black);
    // 0.2 mm, but never thinner than one device dot.
    pen.setWidthF(std::max(1.0, s * 0.2));
    for (const TReportText& item : aItems) {
        // Millimetres times dots per millimetre. aTop offsets the group: 0 for page texts, the top
        // margin for the header, cBandBottom for the footer.
        const QRectF r((cPageMarginLeft + item.Mm.left()) * s, (aTop + item.Mm.top()) * s,
                       item.Mm.width() * s, item.Mm.height() * s);
        aCanvas.setPen(pen);
        if (item.Line) {
            aCanvas.drawLine(r.topLeft(), r.topRight());
            continue;
        }
        if (item.FillIn) {
            aCanvas.drawLine(QPointF(r.left(), r.bottom() - s * 0.5),
                             QPointF(r.right(), r.bottom() - s * 0.5));
            continue;
        }
        // One line as measured: never broken again nor cut at its box, whatever the device's
        // rounding of the glyphs.
        aCanvas.setFont(ReportFont(item.Font));
        aCanvas.drawText(r, static_cast<int>(item.Align.toInt()) | Qt::TextDontClip | Qt::TextSingleLine,
                         item.Text);
    }
}

void TReportForm::VisitPageTexts(int aPage, const TTextVisitor& aVisit) const {
    // aPage must be a valid index; PageTexts and PaintPage check it first.
    const TReportPage& page = fPages[static_cast<std::size_t>(aPage)];
    aVisit(page.Texts, 0);
    if (page.Header) aVisit(fHeaderTexts, cPageMarginTop);
    aVisit(FooterItems(aPage), cBandBottom);
}

std::vector<TReportText> TReportForm::PageTexts(int aPage) const {
    if (aPage < 0 || aPage >= static_cast<int>(fPages.size())) return {};
    std::vector<TReportText> texts;
    VisitPageTexts(aPage, [&texts](const std::vector<TReportText>& aItems, double aTop) {
        // Each item is copied so its box can be moved into page coordinates.
        for (TReportText item : aItems) {
            item.Mm.translate(0, aTop);
            texts.push_back(std::move(item));
        }
    });
    return texts;
}

void TReportForm::PaintPage(QPainter& aCanvas, int aPage, double aDotsPerMm) {
    if (aPage < 0 || aPage >= static_cast<int>(fPages.size())) return;
    // Each group drawn where it stands, without copying the page's texts.
    VisitPageTexts(aPage, [&](const std::vector<TReportText>& aItems, double aTop) {
        DrawItems(aCanvas, aItems, aTop, aDotsPerMm);
    });
    const TReportPage& page = fPages[static_cast<std::size_t>(aPage)];
    // Strips are drawn after the texts.
    for (const auto& strip : page.Strips)
        strip->Draw(aCanvas, aDotsPerMm);
}

bool TReportForm::PaintReport(QPagedPaintDevice& aDevice) {
    QPainter canvas(&aDevice);
    if (!canvas.isActive()) return false;
    // For example, 1200 dpi gives about 47.2 dots per millimetre.
    const double dotsPerMm = aDevice.logicalDpiX() / 25.4;
    for (int i = 0; i < static_cast<int>(fPages.size()); ++i) {
        // A new page before every page but the first; these are the pages from the last Prepare.
        if (i > 0) aDevice.newPage();
        PaintPage(canvas, i, dotsPerMm);
    }
    // The result of end() reports whether painting succeeded.
    return canvas.end();
}

bool TReportForm::SaveToPdf(const QString& aFileName, int aDotsPerInch) {
    QPdfWriter writer(aFileName);
    writer.setResolution(aDotsPerInch);
    // Zero margins, so the millimetre layout starts at the paper corner, as with the full-page
    // printer.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("Kestrova"));
    return PaintReport(writer);
}

void TReportForm::PrintBitBtnClick() {
    QPrintDialog dialog(fPrinter.get(), this);
    if (ExecDialog(dialog) == QDialog::Accepted) PaintReport(*fPrinter);
    // The preview is rebuilt whether or not the dialog was accepted, which also renews the [Now]
    // time.
    ShowPreview();
}

void TReportForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    ShowPreview();
}

void TReportForm::wheelEvent(QWheelEvent* aEvent) {
    // The wheel scrolls the pages wherever the pointer is on the form.
    auto* area = fPreview->findChild<QAbstractScrollArea*>();
    if (!area) return QDialog::wheelEvent(aEvent);
    // The copy is sent to the viewport of the first scroll area found inside the preview.
    QWheelEvent forwarded(aEvent->position(), aEvent->globalPosition(), aEvent->pixelDelta(),
                          aEvent->angleDelta(), aEvent->buttons(), aEvent->modifiers(), aEvent->phase(),
                          aEvent->inverted());
    QApplication::sendEvent(area->viewport(), &forwarded);
    aEvent->accept();
}

} // namespace kestrova
