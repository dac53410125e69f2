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

namespace {

constexpr double cContentWidth = cPageWidth - 2 * cPageMarginLeft;
constexpr double cBandBottom = cPageHeight - cPageMarginTop - cPageFooterHeight;
// The tallest strip a page with its header holds.
constexpr double cFreshPageBand = cBandBottom - cPageMarginTop - cPageHeaderHeight;
// Rounding slack when a strip is laid into the room it was measured for.
constexpr double cFitSlack = 1e-6;
constexpr double cTextDotsPerMm = 10;

const float cSensitivities[] = {2.5F, 5, 10, 20, 40};
const float cSpeeds[] = {6.25F, 12.5F, 25, 50, 100, 200};

enum TFontKind { fkNormal, fkBold, fkItalic, fkSmall };

QFont ReportFont(int aKind) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(aKind == fkBold ? 11 : aKind == fkSmall ? 7.5 : 9);
    font.setBold(aKind == fkBold);
    font.setItalic(aKind == fkItalic);
    return font;
}

// Texts are measured at a fixed resolution, so that every device lays the pages out alike.
const QImage& MeasureDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(static_cast<int>(cTextDotsPerMm * 1000));
        image.setDotsPerMeterY(static_cast<int>(cTextDotsPerMm * 1000));
        return image;
    }();
    return device;
}

double LineHeightMm(int aFont) {
    return QFontMetricsF(ReportFont(aFont), &MeasureDevice()).lineSpacing() / cTextDotsPerMm;
}

// The lines a text breaks into at a width: at its line breaks, between words, and inside a
// word that is wider than the line.
QStringList WrappedLines(QString aText, int aFont, double aWidthMm) {
    aText.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString& paragraph : aText.split('\n')) {
        QTextLayout layout(paragraph, ReportFont(aFont), &MeasureDevice());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(aWidthMm * cTextDotsPerMm);
            QString text = paragraph.mid(line.textStart(), line.textLength());
            while (text.endsWith(' '))
                text.chop(1);
            lines.append(text);
        }
        layout.endLayout();
    }
    return lines;
}

// Seconds of signal the record holds, rounded as the archive list rounds them.
std::optional<std::int64_t> RecordedSeconds(const TFileInfo& aInfo) {
    if (aInfo.EcgMeasFreq() <= 0) return std::nullopt;
    return RoundTo<std::int64_t>(static_cast<double>(std::max(aInfo.EcgLength(), 0)) / aInfo.EcgMeasFreq());
}

QString FormatDateTime(TDateTime aValue, const QString& aFormat) {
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
    fPrintParam->SetSweepSpeed(50);
    fPrintParam->SetSensitivity(10);

    fReport = new QObject(this);
    fReport->setObjectName(QStringLiteral("Report"));
    for (const TMemoDef& m : cMemos) {
        const QString text = QString::fromUtf8(m.Text);
        new TReportMemo(fReport, m.Name, text.isEmpty() ? QStringList() : QStringList{text},
                        QString::fromLatin1(m.Format));
    }
    Memo("VarnholtComMemo")
        ->SetMemo({QString::fromLatin1(cMakerSite).remove(QRegularExpression("^https?://"))});

    // The strip object sits at the top-left corner of the data band.
    fStripView->SetSliceWidth(fSliceWidth);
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
    fDurationComboBox = combo("DurationComboBox", {}, -1);
    bar->addStretch(1);
    layout->addWidget(top);

    fPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    fPrinter->setPageSize(QPageSize(QPageSize::A4));
    fPrinter->setPageOrientation(QPageLayout::Portrait);
    fPrinter->setFullPage(true);
    fPreview = new QPrintPreviewWidget(fPrinter.get(), this);
    fPreview->setObjectName(QStringLiteral("Preview"));
    connect(fPreview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* aPrinter) {
        if (aPrinter) PaintReport(*aPrinter);
    });
    layout->addWidget(fPreview, 1);

    connect(fPrintBitBtn, &QPushButton::clicked, this, [this] { PrintBitBtnClick(); });
    connect(fSensitivityComboBox, &QComboBox::currentIndexChanged, this,
            [this] { SensitivityComboBoxChange(); });
    connect(fSweepSpeedComboBox, &QComboBox::currentIndexChanged, this,
            [this] { SweepSpeedComboBoxChange(); });
    connect(fDurationComboBox, &QComboBox::currentIndexChanged, this, [this] { DurationComboBoxChange(); });
    connect(fPrintTitleCheckBox, &QCheckBox::clicked, this, [this] { PrintTitleCheckBoxClick(); });
    connect(fFromRecordStartCheckBox, &QCheckBox::clicked, this, [this] { FromRecordStartCheckBoxClick(); });
}

TReportForm::~TReportForm() = default;

TReportMemo* TReportForm::Memo(const char* aName) const {
    return fReport->findChild<TReportMemo*>(QString::fromLatin1(aName), Qt::FindDirectChildrenOnly);
}

void TReportForm::SetEcgProcessor(TEcgSignal* aValue) {
    fEcgProcessor = aValue;
    SweepSpeedComboBoxChange();
}

void TReportForm::SetStartTimeCount(std::int32_t aValue) {
    fStartTimeCount = aValue;
    SweepSpeedComboBoxChange();
}

void TReportForm::SensitivityComboBoxChange() {
    const int index = fSensitivityComboBox->currentIndex();
    fPrintParam->SetSensitivity(index >= 0 && index < 5 ? cSensitivities[index] : 10.0F);
    ShowPreview();
}

void TReportForm::SweepSpeedComboBoxChange() {
    if (!fEcgProcessor) return;
    const int index = fSweepSpeedComboBox->currentIndex();
    fPrintParam->SetSweepSpeed(index >= 0 && index < 6 ? cSpeeds[index] : 50.0F);
    const double speed = fPrintParam->SweepSpeed();
    const double count = std::ceil(GetRecordLength() * speed / fSliceWidth);
    {
        const QSignalBlocker blocker(fDurationComboBox);
        fDurationComboBox->clear();
        for (int i = 1; i <= static_cast<int>(count); ++i)
            fDurationComboBox->addItem(UserNumberText(i * fSliceWidth / speed));
        fDurationComboBox->setCurrentIndex(fDurationComboBox->count() - 1);
    }
    ShowPreview();
}

void TReportForm::PrintTitleCheckBoxClick() {
    fPrintTitle = fPrintTitleCheckBox->isChecked();
    ShowPreview();
}

std::int32_t TReportForm::StartSample() const {
    return fFromRecordStartCheckBox->isChecked() ? 0 : fStartTimeCount;
}

double TReportForm::GetRecordLength() const {
    if (!fEcgProcessor) return 0;
    const std::int32_t rate = fEcgProcessor->EcgMeasFreq();
    if (rate <= 0) return 0;
    const double length = (static_cast<double>(fEcgProcessor->EcgLength()) - StartSample()) / rate;
    return std::clamp(length, 0.0, cMaxRecordLength);
}

int TReportForm::RecordCount() const {
    const double speed = fPrintParam->SweepSpeed();
    if (!(speed > 0)) return 0;
    double duration = GetRecordLength();
    double chosen = 0;
    if (ReadUserNumber(fDurationComboBox->currentText(), chosen)) duration = chosen;
    // Never more strips than the longest duration offered.
    const double limit = std::ceil(cMaxRecordLength * speed / fSliceWidth);
    return static_cast<int>(std::clamp(std::ceil(duration / (fSliceWidth / speed)), 0.0, limit));
}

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
        return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                                 static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    }
    return {};
}

// The memo's lines with each "[Variable]" replaced by its value; aEmpty tells whether
// every variable it names came out empty.
QString TReportForm::Expand(const TReportMemo& aMemo, bool* aEmpty, int aPage) const {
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
            value = QString::number(aPage + 1);
        } else if (name == QLatin1String("TotalPages#")) {
            value = QString::number(fTotalPages);
        } else if (name == QLatin1String("Now")) {
            value = fPrintTime.toString(aMemo.DisplayFormat());
        } else {
            const QVariant v = ReportGetValue(name);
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
    if (aEmpty) *aEmpty = any && empty;
    return any && empty ? QString() : out;
}

double TReportForm::LayOutTitle() {
    std::vector<TReportText>* items = &fPages.back().Texts;
    double y = cPageMarginTop;
    const auto add = [&](const char* aMemo, double x, double top, double w, double h, int font = fkNormal,
                         Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        bool empty = false;
        const QString text = Expand(*Memo(aMemo), &empty);
        items->push_back({QRectF(x, top, w, h), text, font, align, empty, false});
        return items->back().Mm.bottom();
    };
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
    add("OrganizationValueMemo", 0, y, cContentWidth, 6, fkBold, centre);
    add("OrganizationAddressValueMemo", 0, y + 6, cContentWidth, 5, fkItalic, centre);
    add("OrganizationPhoneValueMemo", 0, y + 11, cContentWidth, 5, fkItalic, centre);
    items->push_back({QRectF(0, y + 17, cContentWidth, 0), {}, fkNormal, {}, false, true});

    const double row = 5.5;
    add("PatientMemo", 0, y + 18, 93, row, fkBold);
    // Two columns of label and value rows; returns the bottom of the last row.
    const auto column = [&](std::initializer_list<std::pair<const char*, const char*>> aRows, double aLabelX,
                            double aLabelWidth, double aValueWidth) {
        double top = y + 18 + row;
        for (const auto& [labelMemo, valueMemo] : aRows) {
            add(labelMemo, aLabelX, top, aLabelWidth, row);
            add(valueMemo, aLabelX + aLabelWidth, top, aValueWidth, row);
            top += row;
        }
        return top;
    };
    const double patientBottom = column({{"NameMemo", "NameValueMemo"},
                                         {"BirthDateMemo", "BirthDateValueMemo"},
                                         {"GenderMemo", "GenderValueMemo"},
                                         {"HeightMemo", "HeightValueMemo"},
                                         {"WeightMemo", "WeightValueMemo"},
                                         {"PhoneMemo", "PhoneValueMemo"},
                                         {"EmailMemo", "EmailValueMemo"},
                                         {"IdCodeMemo", "IdCodeValueMemo"},
                                         {"CommentMemo", "CommentValueMemo"}},
                                        0, 35, 58);
    add("RecordingMemo", 97, y + 18, 93, row, fkBold);
    column({{"RecDateMemo", "RecDateValueMemo"},
            {"RecTimeMemo", "RecTimeValueMemo"},
            {"DurationMemo", "DurationValueMemo"},
            {"ElectrodesTypeMemo", "ElectrodesTypeValueMemo"},
            {"RecorderMemo", "RecorderValueMemo"}},
           97, 38, 55);
    y = patientBottom + 1;

    // What does not fit above the footer goes on under the next page's header.
    const double freshTop = cPageMarginTop + cPageHeaderHeight;
    const auto room = [&](double aHeight) {
        if (y + aHeight <= cBandBottom + cFitSlack || y <= freshTop) return;
        fPages.emplace_back();
        fPages.back().Header = true;
        items = &fPages.back().Texts;
        y = freshTop;
    };
    // A text under its title, at least aMinHeight tall. Where it does not fit whole, its lines
    // go on over the following pages and it ends with its last line.
    const auto text = [&](const char* aTitleMemo, const char* aValueMemo, double aMinHeight) {
        bool empty = false;
        const QString value = Expand(*Memo(aValueMemo), &empty);
        const QStringList lines = empty ? QStringList() : WrappedLines(value, fkNormal, cContentWidth);
        const double pitch = LineHeightMm(fkNormal);
        const double height = std::max(aMinHeight, static_cast<double>(lines.size()) * pitch);
        const double fillIn = std::min(height, cBandBottom - freshTop - row);
        // The title keeps to the text's first line.
        room(row + (lines.isEmpty() ? fillIn : std::min(height, pitch)));
        y = add(aTitleMemo, 0, y, cContentWidth, row, fkBold);
        const bool whole = y + height <= cBandBottom + cFitSlack;
        if (lines.isEmpty()) {
            items->push_back({QRectF(0, y, cContentWidth, whole ? height : fillIn), value, fkNormal,
                              Qt::AlignLeft | Qt::AlignTop, empty, false});
            y = items->back().Mm.bottom();
            return;
        }
        const double end = y + height;
        for (const QString& line : lines) {
            if (!whole) room(pitch);
            items->push_back({QRectF(0, y, cContentWidth, pitch), line, fkNormal,
                              Qt::AlignLeft | Qt::AlignTop, false, false, false});
            y += pitch;
        }
        if (whole) y = end;
    };
    text("NoteMemo", "NoteValueMemo", row);
    y += 1;
    // The conclusion takes the template's height plus the room the strips leave on the first
    // page; the template itself never grows.
    text("ConclusionMemo", "ConclusionValueMemo", cConclusionHeight + fConclusionExtra);

    const QString doctor = QString::fromStdString(fEcgInfo ? fEcgInfo->Doctor() : std::string());
    const QString signature = Memo("DoctorMemo")->Memo().join(' ') + QStringLiteral("___________________/") +
                              (doctor.isEmpty() ? QString(20, ' ') : doctor) + '/';
    room(7);
    items->push_back({QRectF(0, y, cContentWidth, 7), signature, fkNormal, Qt::AlignRight | Qt::AlignBottom,
                      false, false});
    return y + 7;
}

std::vector<TReportText> TReportForm::HeaderItems() const {
    std::vector<TReportText> items;
    const char* names[] = {"HeaderDoctorMemo", "HeaderOrganizationMemo", "HeaderPatientMemo",
                           "HeaderDateMemo"};
    const double w = cContentWidth / 4;
    for (int i = 0; i < 4; ++i)
        items.push_back({QRectF(i * w, 0, w, cPageHeaderHeight - 2), Expand(*Memo(names[i])), fkSmall,
                         Qt::AlignLeft | Qt::AlignVCenter, false, false});
    items.push_back({QRectF(0, cPageHeaderHeight - 1, cContentWidth, 0), {}, fkNormal, {}, false, true});
    return items;
}

std::vector<TReportText> TReportForm::FooterItems(int aPage) const {
    const Qt::Alignment v = Qt::AlignVCenter;
    return {{QRectF(0, 0, cContentWidth, 0), {}, fkNormal, {}, false, true},
            {QRectF(0, 1, 60, cPageFooterHeight - 1), Expand(*Memo("VarnholtComMemo")), fkSmall,
             Qt::AlignLeft | v, false, false},
            {QRectF(60, 1, 70, cPageFooterHeight - 1), Expand(*Memo("PageMemo"), nullptr, aPage), fkSmall,
             Qt::AlignHCenter | v, false, false},
            {QRectF(130, 1, 60, cPageFooterHeight - 1), Expand(*Memo("NowMemo")), fkSmall, Qt::AlignRight | v,
             false, false}};
}

void TReportForm::ReportBeforePrint(TStripView& aStrip) const {
    const int channels = fEcgProcessor ? std::max(fEcgProcessor->EcgChannelCount(), 0) : 0;
    double slice = channels == 6 ? 18.3 : 20;
    // A strip never outgrows a page: its slices shrink rather than leads being left out.
    if ((channels + 1) * slice + aStrip.MarginTop() > cFreshPageBand)
        slice = (cFreshPageBand - aStrip.MarginTop()) / (channels + 1);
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
    fConclusionExtra = aFinal ? fFreeSpace : 0;
    if (fPrintTitle) {
        fPages.back().Title = true;
        y = LayOutTitle();
        fTitleHeight = 0;
        for (const TReportText& text : fPages.front().Texts)
            fTitleHeight = std::max(fTitleHeight, text.Mm.bottom() - cPageMarginTop);
        fConclusionValueHeight = std::max(cConclusionHeight + fConclusionExtra, 0.0);
    } else {
        fPages.back().Header = true;
        fTitleHeight = 0;
        y += cPageHeaderHeight;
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
        if (y + band > cBandBottom + cFitSlack && !pageEmpty) {
            fPages.emplace_back();
            fPages.back().Header = true;
            y = cPageMarginTop + cPageHeaderHeight;
        }
        if (!aFinal && fPages.size() == 1) {
            const double free = cBandBottom - y;
            if (free >= strip->Height) fFreeSpace = free - strip->Height;
        }
        strip->Left = cPageMarginLeft;
        strip->Top = y;
        fCurrentRecord = record;
        if (aFinal) strip->GetData();
        fPages.back().Strips.push_back(std::move(strip));
        y += band;
    }
    if (!aFinal) fTotalPages = static_cast<int>(fPages.size());
}

void TReportForm::ShowPreview() {
    fFreeSpace = 0;
    fPrintTime = QDateTime::currentDateTime();
    Prepare(false);
    Prepare(true);
    fTotalPages = static_cast<int>(fPages.size());
    if (isVisible()) fPreview->updatePreview();
}

void TReportForm::DrawItems(QPainter& aCanvas, const std::vector<TReportText>& aItems, double aTop,
                            double aDotsPerMm) const {
    const double s = aDotsPerMm;
    QPen pen(Qt::black);
    pen.setWidthF(std::max(1.0, s * 0.2));
    for (const TReportText& item : aItems) {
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
        aCanvas.setFont(ReportFont(item.Font));
        aCanvas.drawText(
            r, static_cast<int>(item.Align.toInt()) | (item.Wrap ? Qt::TextWordWrap : Qt::TextDontClip),
            item.Text);
    }
}

void TReportForm::PaintPage(QPainter& aCanvas, int aPage, double aDotsPerMm) {
    if (aPage < 0 || aPage >= static_cast<int>(fPages.size())) return;
    const TReportPage& page = fPages[static_cast<std::size_t>(aPage)];
    DrawItems(aCanvas, page.Texts, 0, aDotsPerMm);
    if (page.Header) DrawItems(aCanvas, HeaderItems(), cPageMarginTop, aDotsPerMm);
    for (const auto& strip : page.Strips)
        strip->Draw(aCanvas, aDotsPerMm);
    DrawItems(aCanvas, FooterItems(aPage), cBandBottom, aDotsPerMm);
}

bool TReportForm::PaintReport(QPagedPaintDevice& aDevice) {
    QPainter canvas(&aDevice);
    if (!canvas.isActive()) return false;
    const double dotsPerMm = aDevice.logicalDpiX() / 25.4;
    for (int i = 0; i < static_cast<int>(fPages.size()); ++i) {
        if (i > 0) aDevice.newPage();
        PaintPage(canvas, i, dotsPerMm);
    }
    return canvas.end();
}

bool TReportForm::SaveToPdf(const QString& aFileName, int aDotsPerInch) {
    QPdfWriter writer(aFileName);
    writer.setResolution(aDotsPerInch);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("Kestrova"));
    return PaintReport(writer);
}

void TReportForm::PrintBitBtnClick() {
    QPrintDialog dialog(fPrinter.get(), this);
    if (ExecDialog(dialog) == QDialog::Accepted) PaintReport(*fPrinter);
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
    QWheelEvent forwarded(aEvent->position(), aEvent->globalPosition(), aEvent->pixelDelta(),
                          aEvent->angleDelta(), aEvent->buttons(), aEvent->modifiers(), aEvent->phase(),
                          aEvent->inverted());
    QApplication::sendEvent(area->viewport(), &forwarded);
    aEvent->accept();
}

} // namespace kestrova
