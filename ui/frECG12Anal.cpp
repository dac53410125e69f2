/*
 * Lays out a beat view above a 13-row table: 12 lead rows show each lead's wave amplitudes in
 * millivolts and durations in milliseconds, and the last row shows the electrical axis. Values
 * come from the beat panel's per-channel records, are converted by ECG12Value, formatted by
 * ECG12CellText and drawn cell by cell by TkvECG12RowDelegate. The delegate takes each cell's
 * width from the lower header's section sizes. The upper header is kept equal to the sums of the
 * lower header's groups, both on frame resize and on any drag of a lower section. InitFrame must
 * run before SetECG or SetBeatTime reach the beat panel; until then every value cell shows "-".
 */
#include "ui/frECG12Anal.h"

#include "ui/Palette.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace kestrova {

namespace {

// Row names in table order, indexed by row: rows 0 to 5 are the limb leads and rows 6 to 11 the
// chest leads.
const char* const cLeads[12] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};

// std::nearbyint follows the current rounding mode; under the default mode halves go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundI(double x) {
    return static_cast<int>(std::nearbyint(x));
}

QString Text(int aRow) {
    return ConstList().GetItems(aRow);
}

} // namespace

// Integer tenth of the client width; the lead column gets 8 less, the five amplitude columns 4
// more and the four duration columns 4 less, so the ten sections total 10w - 4. For a width of
// 805, w is 80: 72, five of 84 and four of 76, 796 pixels in all.
std::array<int, cECG12Columns> ECG12Header2Sizes(int aClientWidth) {
    const int w = aClientWidth / 10;
    std::array<int, cECG12Columns> sizes{};
    sizes[0] = w - 8;
    for (int c = ecPA; c <= ecTA; ++c)
        sizes[static_cast<std::size_t>(c)] = w + 4;
    for (int c = ecPD; c <= ecQT; ++c)
        sizes[static_cast<std::size_t>(c)] = w - 4;
    return sizes;
}

// The upper sections are the exact sums of the lower groups, so their borders line up: for a width
// of 805 they are 72, 420 and 304.
std::array<int, 3> ECG12Header1Sizes(int aClientWidth) {
    const auto s = ECG12Header2Sizes(aClientWidth);
    return {s[0], s[1] + s[2] + s[3] + s[4] + s[5], s[6] + s[7] + s[8] + s[9]};
}

// aValue may be written even when false is returned, so callers must test the result before using
// it; an unknown column leaves it untouched.
bool ECG12Value(const TkvECG12ParamRec& r, int aColumn, int aRate, double& aValue) {
    // A non-positive rate also keeps the millisecond conversion from dividing by zero.
    if (!r.fMeasured || aRate <= 0) return false;
    const auto mv = [&](int v) { return static_cast<double>(v) / cWindowMillivolt; };
    // Sample counts become milliseconds: 50 samples at a rate of 500 give 100 ms.
    const auto ms = [&](int samples) { return samples * 1000.0 / aRate; };
    switch (aColumn) {
    case ecPA:
        aValue = mv(r.rPa);
        // The P amplitude counts only when the PQ segment is positive; Q, R and S count whenever
        // the lead was measured.
        return r.r_PQ > 0;
    case ecQA:
        aValue = mv(r.rQa);
        return true;
    case ecRA:
        aValue = mv(r.rRa);
        return true;
    case ecSA:
        aValue = mv(r.rSa);
        return true;
    case ecTA:
        aValue = mv(r.rTa);
        // The T amplitude counts only with a nonzero RT2 part.
        return r.r_RT2 != 0;
    case ecPD:
        // Each duration is the sum of two parts and is missing when that sum is zero.
        aValue = ms(r.r_P1 + r.r_P2);
        return r.r_P1 + r.r_P2 != 0;
    case ecQRSD:
        aValue = ms(r.r_qR + r.r_Rj);
        return r.r_qR + r.r_Rj != 0;
    case ecPQ:
        aValue = ms(r.r_PQ + r.r_P1);
        // Also needs a positive PQ segment, the P amplitude's own condition, so a lead without it
        // shows neither value.
        return r.r_PQ > 0 && r.r_PQ + r.r_P1 != 0;
    case ecQT:
        aValue = ms(r.r_q1R + r.r_RT2);
        // Also needs a nonzero RT2 part, the T amplitude's own condition.
        return r.r_RT2 != 0 && r.r_q1R + r.r_RT2 != 0;
    default:
        return false;
    }
}

QString ECG12CellText(const TkvECG12ParamRec* aRec, int aLead, int aColumn, int aRate) {
    // Rows 0 to 11 get their lead name; any other row, such as the axis row, gets an empty string.
    if (aColumn == 0) return aLead >= 0 && aLead < 12 ? QString::fromLatin1(cLeads[aLead]) : QString();
    double v = 0;
    if (aRec == nullptr || !ECG12Value(*aRec, aColumn, aRate, v)) return QStringLiteral("-");
    // Amplitudes keep three decimals, so 1.25 shows as "1.250"; durations are rounded to whole
    // milliseconds, so 99.6 shows as "100".
    if (aColumn <= ecTA) return QString::number(v, 'f', 3);
    return QString::number(RoundI(v));
}

QString ECG12AxisText(int aAngle) {
    if (aAngle == cUndefinedAngle) return Text(2502) + QStringLiteral(" - ");
    // Angles above 70 take row 2505, below 30 row 2504, and 30 to 70 inclusive row 2503: 45 and 70
    // both give 2503, 71 gives 2505.
    const int reading = aAngle > 70 ? 2505 : (aAngle < 30 ? 2504 : 2503);
    // Row 2506 joins the number and the reading; an undefined angle above gets the label and a
    // dash but no reading.
    return Text(2502) + QString::number(aAngle) + Text(2506) + Text(reading);
}

TkvECG12Header::TkvECG12Header(const QStringList& aSections, QWidget* aParent)
    : QHeaderView(Qt::Horizontal, aParent) {
    // The header carries its own empty model with one column per label, so the number of sections
    // equals the number of labels.
    auto* model = new QStandardItemModel(0, static_cast<int>(aSections.size()), this);
    model->setHorizontalHeaderLabels(aSections);
    setModel(model);
    // Interactive sections let the user drag widths, which fires sectionResized; clickable
    // sections emit sectionClicked, which the frame uses on the lower header.
    setSectionResizeMode(QHeaderView::Interactive);
    setSectionsClickable(true);
    setMinimumSectionSize(4);
    setFixedHeight(30);
}

void TkvECG12Header::paintSection(QPainter* p, const QRect& aRect, int aLogicalIndex) const {
    // HeaderDrawSection: the fill, a rounded frame round the lead-name area, the text
    // centred with word wrap 6 pixels below the top.
    p->save();
    p->fillRect(aRect, palette().color(QPalette::Button));
    QFont font = p->font();
    // Only section 0 gets the rounded frame and a bold font; every other section gets a separator
    // on its right edge.
    if (aLogicalIndex == 0) {
        p->setPen(palette().color(QPalette::Mid));
        p->drawRoundedRect(aRect.adjusted(1, 1, -2, -2), 4, 4);
        font.setBold(true);
    } else {
        p->setPen(palette().color(QPalette::Mid));
        p->drawLine(aRect.topRight(), aRect.bottomRight());
    }
    p->setFont(font);
    p->setPen(palette().color(QPalette::ButtonText));
    p->drawText(aRect.adjusted(0, 6, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                model()->headerData(aLogicalIndex, Qt::Horizontal).toString());
    // Restoring keeps this section's pen and font from leaking into the next section's painting.
    p->restore();
}

TkvECG12AnalFrame::TkvECG12AnalFrame(QWidget* aParent) : QFrame(aParent) {
    setObjectName(QStringLiteral("kvECG12AnalFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fBkPanel = new QWidget(this);
    fBkPanel->setObjectName(QStringLiteral("ECG12TableBkPanel"));
    fBkPanel->setAutoFillBackground(true);
    // Stretch 1 gives the beat area all spare height while the table panel, added with stretch 0,
    // keeps its own height.
    layout->addWidget(fBkPanel, 1);
    fTablePanel = new QWidget(this);
    fTablePanel->setObjectName(QStringLiteral("ECG12TablePanel"));
    auto* table = new QVBoxLayout(fTablePanel);
    table->setContentsMargins(0, 0, 0, 0);
    table->setSpacing(0);
    fHeader1 =
        new TkvECG12Header({QStringLiteral(" "), QStringLiteral("мВ"), QStringLiteral("мс")}, fTablePanel);
    fHeader1->setObjectName(QStringLiteral("ECG12Header1"));
    fHeader2 =
        new TkvECG12Header({QString(), QStringLiteral("PA"), QStringLiteral("QA"), QStringLiteral("RA"),
                            QStringLiteral("SA"), QStringLiteral("TA"), QStringLiteral("PD"),
                            QStringLiteral("QRSD"), QStringLiteral("P - Q"), QStringLiteral("Q - T")},
                           fTablePanel);
    fHeader2->setObjectName(QStringLiteral("ECG12Header2"));
    fListBox = new QListWidget(fTablePanel);
    fListBox->setObjectName(QStringLiteral("ECG12ListBox"));
    // The delegate is parented to the frame and, as a friend class, reads the frame's private
    // members while painting.
    fListBox->setItemDelegate(new TkvECG12RowDelegate(this));
    fListBox->setUniformItemSizes(true);
    // Sized for 13 rows of 15 pixels, the delegate's row height, plus 4: 199 pixels.
    fListBox->setFixedHeight(cECG12Rows * 15 + 4);
    table->addWidget(fHeader1);
    table->addWidget(fHeader2);
    table->addWidget(fListBox);
    layout->addWidget(fTablePanel, 0);
    fPopup = new QMenu(this);
    for (const char* caption :
         {"Отметить к печати", "Показать усредненный комплекс", "Вернуть вычисленные значения"})
        fPopup->addAction(QString::fromUtf8(caption));
    // The custom policy turns a right click into customContextMenuRequested, whose widget-local
    // position is mapped to screen coordinates for the popup.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& aPos) { fPopup->popup(mapToGlobal(aPos)); });
    // Each click on a lower section selects a lead through ECG12Header2SectionClick.
    connect(fHeader2, &QHeaderView::sectionClicked, this, [this](int aSection) {
        try {
            ECG12Header2SectionClick(aSection);
        } catch (const std::exception&) {
            // a failed click selects nothing
        }
    });
    connect(fHeader2, &QHeaderView::sectionResized, this, [this] {
        // ECG12Header2SectionTrack: the upper header follows, the rows repaint.
        for (int i = 0; i < 3; ++i) {
            int sum = 0;
            // Upper section 0 follows lower section 0, section 1 the sum of PA to TA and section 2
            // the sum of PD to QT.
            const int from = i == 0 ? 0 : (i == 1 ? ecPA : ecPD), to = i == 0 ? 0 : (i == 1 ? ecTA : ecQT);
            for (int c = from; c <= to; ++c)
                sum += fHeader2->sectionSize(c);
            fHeader1->resizeSection(i, sum);
        }
        // The delegate reads section widths while painting, so the rows must repaint to follow the
        // new columns.
        fListBox->viewport()->update();
    });
}

void TkvECG12AnalFrame::InitFrame() {
    // Only the first call builds the beat panel; later calls return at once.
    if (fECG12BeatPanel != nullptr) return;
    fECG12BeatPanel = new TkvECG12BeatPanel(fBkPanel);
    auto* layout = new QVBoxLayout(fBkPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fECG12BeatPanel);
    fECG12BeatPanel->fOnUpdate = [](QObject*, std::uint8_t, bool) {};
    QPalette palette = fBkPanel->palette();
    // The background colour takes effect because autoFillBackground was set on this panel in the
    // constructor.
    palette.setColor(QPalette::Window, TColorToQColor(GetPaletteColor(pkBackground)));
    fBkPanel->setPalette(palette);
}

void TkvECG12AnalFrame::SetECG(TEcgSignal* Value) {
    // The pointer is stored even before InitFrame, but InitFrame does not hand it on, so InitFrame
    // must come first for the signal to reach the beat panel.
    fECG = Value;
    if (fECG12BeatPanel == nullptr) return;
    fECG12BeatPanel->SetECG(Value);
    // Measures at time 650 through SetBeatTime, which also repaints the table.
    SetBeatTime(650);
}

void TkvECG12AnalFrame::SetBeatTime(std::int32_t aTime) {
    if (fECG12BeatPanel == nullptr) return;
    try {
        fECG12BeatPanel->SetData(aTime);
    } catch (const std::exception&) {
        // a beat that cannot be measured leaves the view as it was
    }
    // The table repaints after a measurement whether it succeeded or threw.
    fListBox->viewport()->update();
}

void TkvECG12AnalFrame::Activate() {
    fUpdate = true;
    AlignECG12Header1();
    // The list is refilled with 13 items numbered from 1; the delegate draws from the row number,
    // not the item text, so only the count matters.
    fListBox->clear();
    for (int i = 1; i <= cECG12Rows; ++i)
        fListBox->addItem(QString::number(i));
    fListBox->setCurrentRow(0);
}

void TkvECG12AnalFrame::AlignECG12Header1() {
    // Before the table panel is first laid out its width is 0, so the frame's own width is used
    // instead.
    const int w = fTablePanel->width() > 0 ? fTablePanel->width() : width();
    const auto s2 = ECG12Header2Sizes(w);
    // When a size changes, Qt emits sectionResized, whose handler recomputes the upper header from
    // the sums; the explicit sizes set below agree with those sums.
    for (int c = 0; c < cECG12Columns; ++c)
        fHeader2->resizeSection(c, s2[static_cast<std::size_t>(c)]);
    const auto s1 = ECG12Header1Sizes(w);
    for (int c = 0; c < 3; ++c)
        fHeader1->resizeSection(c, s1[static_cast<std::size_t>(c)]);
}

void TkvECG12AnalFrame::resizeEvent(QResizeEvent* aEvent) {
    QFrame::resizeEvent(aEvent);
    AlignECG12Header1();
}

// Leads without a value in the column are skipped; strict comparison keeps the first of equal
// extremes, so R amplitudes 1.2, 1.5, 1.5 give lead 1 for the largest. Returns -1 without a beat
// panel or when no lead has a value.
int TkvECG12AnalFrame::FindExtremum(int aColumn, bool aLargest) const {
    if (fECG12BeatPanel == nullptr) return -1;
    int best = -1;
    double bestValue = 0;
    for (int lead = 0; lead < fECG12BeatPanel->GetChannelCount(); ++lead) {
        double v = 0;
        // Each channel's record is dereferenced, so GetChannelData must return a record for every
        // index below GetChannelCount.
        if (!ECG12Value(*fECG12BeatPanel->GetChannelData(lead), aColumn, fECG12BeatPanel->Rate(), v))
            continue;
        if (best < 0 || (aLargest ? v > bestValue : v < bestValue)) {
            best = lead;
            bestValue = v;
        }
    }
    return best;
}

void TkvECG12AnalFrame::ECG12Header2SectionClick(int aSection) {
    // Section 0 and out-of-range sections return without toggling the mode.
    if (aSection <= 0 || aSection >= cECG12Columns) return;
    const int lead = FindExtremum(aSection, !fMinMaxMode);
    // The first click looks for the largest value; the mode then alternates even when no lead was
    // found, and a lead beyond the list's rows, as before Activate fills it, selects nothing.
    fMinMaxMode = !fMinMaxMode;
    if (lead >= 0 && lead < fListBox->count()) fListBox->setCurrentRow(lead);
}

void TkvECG12AnalFrame::SelectECG12ListBoxItemClear() {
    fListBox->clearSelection();
}

void TkvECG12RowDelegate::paint(QPainter* p, const QStyleOptionViewItem& aOption,
                                const QModelIndex& aIndex) const {
    const int row = aIndex.row(); // 0-based; rows 0..11 are the leads
    const QRect rect = aOption.rect;
    // Focus alone also draws a row highlighted.
    const bool selected =
        (aOption.state & QStyle::State_Selected) || (aOption.state & QStyle::State_HasFocus);
    p->save();
    p->fillRect(rect, selected ? TColorToQColor(GetPaletteColor(pkHighlight)) : QColor(Qt::white));
    p->setPen(Qt::black);
    TkvECG12BeatPanel* panel = fFrame->fECG12BeatPanel;
    // The last row is not split into columns: the axis text runs across it, with an undefined
    // angle when there is no beat panel or no signal.
    if (row == cECG12Rows - 1) {
        const int angle = panel != nullptr && panel->ECG() != nullptr ? panel->Alfa() : cUndefinedAngle;
        p->drawText(rect.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, ECG12AxisText(angle));
        p->restore();
        return;
    }
    // Without a panel the record is null and the rate 0, so every value cell shows "-".
    const TkvECG12ParamRec* rec = panel != nullptr ? panel->GetChannelData(row) : nullptr;
    const int rate = panel != nullptr ? panel->Rate() : 0;
    const QFontMetrics fm(p->font());
    // The width of four digits in the current font, used to place value text.
    const int field = fm.horizontalAdvance(QStringLiteral("0000"));
    int x = rect.left();
    for (int c = 0; c < cECG12Columns; ++c) {
        const int w = fFrame->fHeader2->sectionSize(c);
        const QRect cell(x, rect.top(), w, rect.height());
        const QString text = ECG12CellText(rec, row, c, rate);
        if (c == 0) {
            p->drawText(cell.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
        } else {
            // Right-aligned as if a four-digit field were centred.
            const int right = cell.left() + (w + field) / 2;
            // For a cell 84 wide and a field 28 wide the text ends 56 pixels from the cell's left
            // edge.
            p->drawText(QRect(cell.left(), cell.top(), right - cell.left(), cell.height()),
                        Qt::AlignRight | Qt::AlignVCenter, text);
        }
        x += w;
        p->setPen(Qt::gray);
        // A gray separator on each column's last pixel; x already points at the next cell's first
        // pixel.
        p->drawLine(x - 1, rect.top(), x - 1, rect.bottom());
        p->setPen(Qt::black);
    }
    // The row at index 6 also gets a darker line along its bottom.
    if (row == 6) {
        p->setPen(TColorToQColor(0x707070));
        p->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    }
    p->restore();
}

} // namespace kestrova
