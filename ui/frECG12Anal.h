#pragma once
// The 12-lead analysis frame: the beat view above a table of each lead's wave amplitudes
// and durations, ending with the electrical axis.

#include "ui/KV2ECG12cmp.h"

#include <QFrame>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QStyledItemDelegate>

#include <array>

namespace kestrova {

// The table's columns after the lead name.
enum TkvECG12Column { ecPA = 1, ecQA, ecRA, ecSA, ecTA, ecPD, ecQRSD, ecPQ, ecQT };
inline constexpr int cECG12Columns = 10; // with the lead name
inline constexpr int cECG12Rows = 13;

// Section widths of the lower header (10) and of the upper header (3) for a client width.
std::array<int, cECG12Columns> ECG12Header2Sizes(int aClientWidth);
std::array<int, 3> ECG12Header1Sizes(int aClientWidth);
// One column's value of a lead as a number, false when it is missing.
bool ECG12Value(const TkvECG12ParamRec& aRec, int aColumn, int aRate, double& aValue);
// The text of a cell: the lead name for column 0, "-" for a missing value.
QString ECG12CellText(const TkvECG12ParamRec* aRec, int aLead, int aColumn, int aRate);
// The last row: the angle and its reading.
QString ECG12AxisText(int aAngle);

class TkvECG12Header : public QHeaderView {
    Q_OBJECT
public:
    TkvECG12Header(const QStringList& aSections, QWidget* aParent);

protected:
    void paintSection(QPainter* aPainter, const QRect& aRect, int aLogicalIndex) const override;
};

class TkvECG12AnalFrame : public QFrame {
    Q_OBJECT
public:
    explicit TkvECG12AnalFrame(QWidget* aParent = nullptr);

    void InitFrame();
    void SetECG(TEcgSignal* Value);
    // Measures at a beat; errors leave the view as it was.
    void SetBeatTime(std::int32_t aTime);
    void Activate();
    void AlignECG12Header1();
    // A click on a lower header section: the lead with the largest value of that column,
    // the next click the smallest; the first extreme in lead order wins.
    void ECG12Header2SectionClick(int aSection);
    // The lead (row) with the extreme value of a column; -1 when no lead has one.
    int FindExtremum(int aColumn, bool aLargest) const;
    void SelectECG12ListBoxItemClear();

    TkvECG12BeatPanel* BeatPanel() const { return fECG12BeatPanel; }
    QListWidget* ECG12ListBox() const { return fListBox; }
    TkvECG12Header* ECG12Header1() const { return fHeader1; }
    TkvECG12Header* ECG12Header2() const { return fHeader2; }
    QMenu* PopupMenu() const { return fPopup; }
    QWidget* ECG12TableBkPanel() const { return fBkPanel; }

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    friend class TkvECG12RowDelegate;
    TEcgSignal* fECG = nullptr;
    TkvECG12BeatPanel* fECG12BeatPanel = nullptr;
    bool fUpdate = false;
    bool fMinMaxMode = false; // the next click shows the smallest
    QWidget* fBkPanel = nullptr;
    QWidget* fTablePanel = nullptr;
    TkvECG12Header* fHeader1 = nullptr;
    TkvECG12Header* fHeader2 = nullptr;
    QListWidget* fListBox = nullptr;
    QMenu* fPopup = nullptr;
};

// Draws the rows of the table (ECG12ListBoxDrawItem).
class TkvECG12RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TkvECG12RowDelegate(TkvECG12AnalFrame* aFrame) : QStyledItemDelegate(aFrame), fFrame(aFrame) {}
    void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
               const QModelIndex& aIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 15}; }

private:
    TkvECG12AnalFrame* fFrame;
};

} // namespace kestrova
