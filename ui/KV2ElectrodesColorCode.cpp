/*
 * Holds the catalogue of recorder cables and paints the selected cable's electrodes as labelled
 * circles. BuildCableCatalogue turns the static table into TCable objects owned by the widget's
 * main list fCableList. Include copies pointers into the non-owning fAvailable list, and
 * UpdateCombo mirrors that list item for item into an optional combo box, so a combo index equals
 * an fAvailable index. Selection through SetSelected or the combo ends in SetCable, which sets
 * fCable and repaints. A timer calls HOnTimer each period: it maps each bit of the lead status
 * word to an electrode place with ChannelIndToLeadInd and toggles marks in fBlinkMap, and
 * paintEvent draws marked places differently.
 */
#include "ui/KV2ElectrodesColorCode.h"

#include "base/Errors.h"
#include "platform/sound/Sound.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kestrova {

// Only stores its arguments; electrodes are appended afterwards with Add or AddE.
TCable::TCable(TCableID aCableID, const QString& aCaption, const QString& aCountCaption, int aLeadType,
               int aCode)
    : fCode(aCode), fCaption(aCaption), fCountCaption(aCountCaption), fLeadType(aLeadType),
      fCableID(aCableID) {}

TElectrode& TCable::Add() {
    // The returned reference points into fList, and a later Add may reallocate the vector, so it
    // must not be kept across adds.
    return fList.emplace_back();
}

// Returns the cable itself so calls chain, as in cable.AddE(...).AddE(...).
TCable& TCable::AddE(const QString& aCaption, TColor aColor) {
    TElectrode& e = Add();
    e.fCaption = aCaption;
    e.fColor = aColor;
    return *this;
}

const TElectrode& TCable::GetItems(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return fList[static_cast<std::size_t>(aIndex)];
}

TCableList::~TCableList() {
    Clear();
}

int TCableList::Add(TCable* aCable) {
    // A refused cable is freed only when this list owns its cables; a non-owning list leaves it to
    // the caller.
    const auto refuse = [&](const char* aText) {
        if (fMainContainer) delete aCable;
        throw EKestrovaError(aText);
    };
    // A null pointer is refused before CableID is called on it.
    if (aCable == nullptr || aCable->CableID() == ccNone) refuse("CableID not Assigned");
    // IDs stay unique per list, so SearchById never finds more than one match in it.
    if (SearchIndById(aCable->CableID()) >= 0) refuse("CableID already exists");
    fList.push_back(aCable);
    return Count() - 1;
}

int TCableList::SearchIndById(TCableID aID) const {
    // Scans from the end backwards and returns -1 when no cable has the ID; the cost grows with
    // the list length.
    for (int i = Count() - 1; i >= 0; --i)
        if (fList[static_cast<std::size_t>(i)]->CableID() == aID) return i;
    return -1;
}

TCable* TCableList::SearchById(TCableID aID) const {
    const int i = SearchIndById(aID);
    return i < 0 ? nullptr : fList[static_cast<std::size_t>(i)];
}

// Code and lead type must match together, because the catalogue reuses codes across types: code 1
// is both the monopolar and the bipolar 5A cable.
int TCableList::SearchIndByCode(int aCode, int aType) const {
    for (int i = Count() - 1; i >= 0; --i) {
        const TCable* c = fList[static_cast<std::size_t>(i)];
        if (c->Code() == aCode && c->LeadType() == aType) return i;
    }
    return -1;
}

TCable* TCableList::SearchByCode(int aCode, int aType) const {
    const int i = SearchIndByCode(aCode, aType);
    return i < 0 ? nullptr : fList[static_cast<std::size_t>(i)];
}

TCable* TCableList::GetItems(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return fList[static_cast<std::size_t>(aIndex)];
}

void TCableList::Clear() {
    // Only the main container deletes; a non-owning list just forgets its pointers, which still
    // belong to the main list.
    if (fMainContainer)
        for (TCable* c : fList)
            delete c;
    fList.clear();
}

namespace {

// Static description of one electrode, which BuildCableCatalogue turns into a TElectrode.
struct TCatalogueElectrode {
    const char* fCaption;
    TColor fColor;
};

// One catalogue row: ID, combo caption, count caption, lead type (S or B below), code, and
// electrodes in drawing order.
struct TCatalogueCable {
    TCableID fID;
    const char* fCaption;
    const char* fCountCaption;
    int fLeadType;
    int fCode;
    std::vector<TCatalogueElectrode> fElectrodes;
};

constexpr int S = 1; // monopolar
constexpr int B = 0; // bipolar

// The table is a function-local static, built once on the first call and shared by every widget.
const std::vector<TCatalogueCable>& Catalogue() {
    static const std::vector<TCatalogueCable> list = {
        {cc10IMonopolar,
         "10I",
         "12S",
         S,
         6,
         {{"L", 0x00FFFF},
          {"R", 0x0000FF},
          {"F", 0x00FF00},
          {"RF", 0x000000},
          {"C1", 0x4F4FFF},
          {"C2", 0x00FFFF},
          {"C3", 0x00FF00},
          {"C4", 0x008080},
          {"C5", 0x000000},
          {"C6", 0x820082}}},
        {cc10AMonopolar,
         "10A",
         "12S",
         S,
         5,
         {{"LA", 0x000000},
          {"RA", 0xFFFFFF},
          {"LL", 0x0000FF},
          {"RL", 0x00FF00},
          {"V1", 0x4F4FFF},
          {"V2", 0x00FFFF},
          {"V3", 0x00FF00},
          {"V4", 0xFF8000},
          {"V5", 0x4080FF},
          {"V6", 0x820082}}},
        {cc7IMonopolar,
         "7I",
         "9S",
         S,
         4,
         {{"L", 0x00FFFF},
          {"R", 0x0000FF},
          {"F", 0x00FF00},
          {"RF", 0x000000},
          {"C1", 0xFFFFFF},
          {"C4", 0xFF8000},
          {"C5", 0x4080FF}}},
        {cc7AMonopolar,
         "7A",
         "9S",
         S,
         3,
         {{"LA", 0x000000},
          {"RA", 0xFFFFFF},
          {"LL", 0x0000FF},
          {"RL", 0x00FF00},
          {"V1", 0x004993},
          {"V4", 0xFF8000},
          {"V5", 0x4080FF}}},
        {cc5IMonopolar,
         "5I",
         "7S",
         S,
         2,
         {{"L", 0x00FFFF}, {"R", 0x0000FF}, {"F", 0x00FF00}, {"RF", 0x000000}, {"C1", 0x4F4FFF}}},
        {cc5AMonopolar,
         "5A",
         "7S",
         S,
         1,
         {{"LA", 0x000000}, {"RA", 0xFFFFFF}, {"LL", 0x0000FF}, {"RL", 0x00FF00}, {"V1", 0x004993}}},
        {cc4IMonopolar,
         "4I",
         "6S",
         S,
         10,
         {{"L", 0x00FFFF}, {"R", 0x0000FF}, {"F", 0x00FF00}, {"RF", 0x000000}}},
        {cc4AMonopolar,
         "4A",
         "6S",
         S,
         9,
         {{"LA", 0x000000}, {"RA", 0xFFFFFF}, {"LL", 0x0000FF}, {"RL", 0x00FF00}}},
        {cc3IS, "3IS", "6S", S, 17, {{"L/N", 0x00FFFF}, {"R/-", 0x0000FF}, {"F/+", 0x00FF00}}},
        {cc3AS, "3AS", "6S", S, 16, {{"LA/RL", 0x000000}, {"RA/-", 0xFFFFFF}, {"LL/+", 0x0000FF}}},
        {cc2F, "2F", "1B", B, 13, {{"LF", 0x808080}, {"RF", 0x808080}}},
        {cc2H, "2H", "1B", B, 18, {{"L", 0x808080}, {"R", 0x808080}}},
        {cc2V, "2V", "1B", B, 19, {{"L", 0x808080}, {"F", 0x808080}}},
        {cc3ABipolar, "3A", "1B", B, 11, {{"LL/+", 0x0000FF}, {"RA/-", 0xFFFFFF}, {"LA/RL", 0x000000}}},
        {cc3IBipolar, "3I", "1B", B, 12, {{"L/+", 0x00FF00}, {"R/-", 0x0000FF}, {"L/N", 0x00FFFF}}},
        {cc2AB, "2A", "1B", B, 14, {{"LA/+", 0x000000}, {"RA/-", 0xFFFFFF}}},
        {cc2IB, "2I", "1B", B, 15, {{"L/+", 0x00FFFF}, {"R/-", 0x0000FF}}},
        {cc5ABipolar,
         "5A",
         "2B",
         B,
         1,
         {{"Ch1+", 0x0000FF}, {"Ch1-", 0xFFFFFF}, {"Ch2+", 0x004993}, {"Ch2-", 0x000000}, {"N", 0x00FF00}}},
        {cc5CBipolar,
         "5C",
         "2B",
         B,
         7,
         {{"Ch1+", 0x0000FF}, {"Ch1-", 0x00FFFF}, {"Ch2+", 0x00FF00}, {"Ch2-", 0xFF8000}, {"N", 0x000000}}},
        {cc5IBipolar,
         "5I",
         "2B",
         B,
         2,
         {{"Ch1+", 0x00FF00}, {"Ch1-", 0x0000FF}, {"Ch2+", 0xFFFFFF}, {"Ch2-", 0x00FFFF}, {"N", 0x000000}}},
        {cc5A3Bipolar,
         "5A",
         "3B",
         B,
         22,
         {{"Ch1+", 0x0000FF}, {"Ch-", 0xFFFFFF}, {"Ch2+", 0x004993}, {"Ch3+", 0x000000}, {"RL", 0x00FF00}}},
        {cc5I3Bipolar,
         "5I",
         "3B",
         B,
         23,
         {{"Ch1+", 0x00FF00}, {"Ch-", 0x0000FF}, {"Ch2+", 0xFFFFFF}, {"Ch3+", 0x00FFFF}, {"N", 0x000000}}},
        {cc7ABipolar,
         "7A",
         "3B",
         B,
         3,
         {{"Ch1+", 0x0000FF},
          {"Ch1-", 0xFFFFFF},
          {"Ch2+", 0x004993},
          {"Ch2-", 0x000000},
          {"Ch3+", 0x00FFFF},
          {"Ch3-", 0xFF8000},
          {"N", 0x00FF00}}},
        {cc7CBipolar,
         "7C",
         "3B",
         B,
         8,
         {{"Ch1+", 0x0000FF},
          {"Ch1-", 0x00FFFF},
          {"Ch2+", 0x00FF00},
          {"Ch2-", 0xFF8000},
          {"Ch3+", 0x004993},
          {"Ch3-", 0xFFFFFF},
          {"N", 0x000000}}},
        {cc7IBipolar,
         "7I",
         "3B",
         B,
         4,
         {{"Ch1+", 0x00FF00},
          {"Ch1-", 0x0000FF},
          {"Ch2+", 0xFFFFFF},
          {"Ch2-", 0x00FFFF},
          {"Ch3+", 0x004993},
          {"Ch3-", 0xFF8000},
          {"N", 0x000000}}},
    };
    return list;
}

// Lead bit -> place, for monopolar and bipolar cables.
constexpr std::array<int, 16> cMonopolarMap = {1, 10, 10, 10, 10, 10, 10, 10, 0, 2, 4, 5, 6, 7, 8, 9};
// Entries of 10 equal cNoElectrode, which Drawn rejects. For example, a monopolar cable maps bit 8
// to place 0 and bit 9 to place 2, while a bipolar cable maps bit 9 to place 0 and bit 12 to place
// 2.
constexpr std::array<int, 16> cBipolarMap = {1, 10, 10, 10, 10, 10, 10, 10, 10, 0, 10, 10, 2, 3, 4, 5};

constexpr TColor cMarkColor = 0x0000FF; // red
// Horizontal offset added to the circle and label positions; ElectrodesStep also reserves it on
// both sides.
constexpr int cMargin = 5;

} // namespace

// Rows are converted in catalogue order. Add throws on an ID already in aList, so the list should
// start empty; a main container frees the refused cable, and the rows after it are not added.
void BuildCableCatalogue(TCableList& aList) {
    for (const TCatalogueCable& c : Catalogue()) {
        auto* cable = new TCable(c.fID, QString::fromLatin1(c.fCaption), QString::fromLatin1(c.fCountCaption),
                                 c.fLeadType, c.fCode);
        for (const TCatalogueElectrode& e : c.fElectrodes)
            cable->AddE(QString::fromLatin1(e.fCaption), e.fColor);
        aList.Add(cable);
    }
}

int ChannelIndToLeadInd(const TCable* aCable, int aBit) {
    // Bits outside 0..15 have no place.
    if (aBit < 0 || aBit > 15) return -1;
    // Without a cable, bits 0..10 pass through unchanged, so bit 10 yields cNoElectrode. Drawn
    // then rejects every place anyway, because fCable is null.
    if (aCable == nullptr) return aBit <= 10 ? aBit : -1;
    // LeadType 1 (S in the table) selects the monopolar map; any other value, including B, uses
    // the bipolar one.
    const auto& map = aCable->LeadType() == 1 ? cMonopolarMap : cBipolarMap;
    return map[static_cast<std::size_t>(aBit)];
}

double ElectrodesStep(int aWidth, int aCount) {
    // No electrodes means no step, which also avoids a division by zero.
    if (aCount <= 0) return 0;
    // The width, less both margins and 4 more pixels, is spread over the electrodes and capped at
    // 28. At width 200, 10 electrodes give 186 / 10 = 18.6, and 4 electrodes give 46.5, which is
    // capped to 28.
    return std::min(28.0, static_cast<double>(aWidth - 2 * cMargin - 4) / aCount);
}

double ElectrodesX0(int aWidth, int aCount, double aStep, TAlignment aAlignment) {
    // Left and right justification both start at x = 1; only centring computes an offset.
    if (aAlignment != taCenter) return 1;
    // Centres the span of circle positions, less the margin and one pixel. Width 200, 4 electrodes
    // and step 28 give 100 - 42 - 5 - 1 = 52.
    return std::nearbyint(aWidth / 2.0 - (aCount - 1) * aStep / 2 - cMargin - 1);
}

int ElectrodesFontSize(int aWidth) {
    // Widgets narrower than 156 pixels drop to 6 points.
    return aWidth >= 156 ? 7 : 6;
}

TElectrodesColorCode::TElectrodesColorCode(QWidget* aParent, int aPeriod) : QWidget(aParent) {
    // Initial size only; painting adapts to the actual width.
    resize(200, 40);
    // fCableList is the main container, so it owns these cables and frees them when the widget is
    // destroyed.
    BuildCableCatalogue(fCableList);
    fTimer.setInterval(aPeriod);
    // The timer runs from construction whatever the blink flag says. An exception from one tick is
    // swallowed so it never leaves the Qt slot.
    connect(&fTimer, &QTimer::timeout, this, [this] {
        try {
            HOnTimer();
        } catch (const std::exception&) {
            // a failed tick only skips one blink
        }
    });
    fTimer.start();
}

TElectrodesColorCode::~TElectrodesColorCode() {
    // Stopping and disconnecting before the members are destroyed keeps ticks and combo signals
    // from reaching a half-destroyed widget.
    fTimer.stop();
    if (fComboBox) disconnect(fComboBox, nullptr, this, nullptr);
}

TCableID TElectrodesColorCode::Selected() const {
    return fCable ? fCable->CableID() : ccNone;
}

void TElectrodesColorCode::SetSelected(TCableID aID) {
    // The ID is looked up in the whole catalogue; an unknown ID or ccNone yields no cable.
    TCable* cable = aID == ccNone ? nullptr : fCableList.SearchById(aID);
    // With a combo, selection is limited to fAvailable: an ID not listed there falls back to the
    // first available cable. Only an empty list lets the catalogue result, possibly null, stand.
    if (fComboBox) {
        const int ind = fAvailable.SearchIndById(aID);
        if (ind >= 0) {
            // Combo indices match fAvailable indices because UpdateCombo fills the combo in that
            // order.
            fComboBox->setCurrentIndex(ind);
        } else if (fAvailable.Count() > 0) {
            cable = fAvailable.GetItems(0);
            fComboBox->setCurrentIndex(0);
        }
    }
    SetCable(cable);
}

void TElectrodesColorCode::SetCable(TCable* aCable) {
    // Marks belong to places of the previous cable: start the new one clean.
    if (aCable != fCable) ClearBlinkMap();
    fCable = aCable;
    // A repaint is requested even when the cable is unchanged.
    update();
}

int TElectrodesColorCode::SelectedInd() const {
    // Returns -1 both without a selection and when the selected cable is not in fAvailable, which
    // can happen without a combo or after ClearAvailable.
    return fCable ? fAvailable.SearchIndById(fCable->CableID()) : -1;
}

void TElectrodesColorCode::SetSelectedInd(int aIndex) {
    // Any negative index clears the selection; an index past the end throws EListError from
    // GetItems.
    if (aIndex < 0)
        SetSelected(ccNone);
    else
        SetSelected(fAvailable.GetItems(aIndex)->CableID());
}

void TElectrodesColorCode::Include(TCableID aCableID) {
    TCable* cable = fCableList.SearchById(aCableID);
    // Unknown IDs are ignored, and the pre-check keeps Add from throwing on a duplicate.
    // fAvailable only borrows the pointer from fCableList.
    if (cable != nullptr && fAvailable.SearchIndById(aCableID) < 0) fAvailable.Add(cable);
    // The combo is rebuilt whole on every call, even when nothing was added.
    UpdateCombo();
}

void TElectrodesColorCode::Include(const std::set<TCableID>& aCableIDs) {
    // A whole set is added and the combo is rebuilt once rather than per ID. The set iterates in
    // ascending ID order, which decides the combo order.
    for (TCableID id : aCableIDs) {
        TCable* cable = fCableList.SearchById(id);
        if (cable != nullptr && fAvailable.SearchIndById(id) < 0) fAvailable.Add(cable);
    }
    UpdateCombo();
}

void TElectrodesColorCode::ClearAvailable() {
    // Only the pointers go: the cables stay owned by fCableList, and fCable is left as it was.
    fAvailable.Clear();
    UpdateCombo();
}

void TElectrodesColorCode::SetComboBox(QComboBox* aComboBox) {
    // The old combo is disconnected so it no longer drives the selection.
    if (fComboBox) disconnect(fComboBox, nullptr, this, nullptr);
    fComboBox = aComboBox;
    if (fComboBox)
        connect(fComboBox, &QComboBox::activated, this, [this](int aIndex) {
            try {
                HComboBoxSelect(aIndex);
            } catch (const std::exception&) {
                // a stale item selects nothing
            }
        });
}

void TElectrodesColorCode::UpdateCombo() {
    if (!fComboBox) return;
    fComboBox->clear();
    for (int i = 0; i < fAvailable.Count(); ++i) {
        const TCable* c = fAvailable.GetItems(i);
        // The item text is the caption plus the count caption, such as 10I (12S), and the item
        // data carries the cable ID for HComboBoxSelect.
        fComboBox->addItem(c->Caption() + QStringLiteral(" (") + c->CountCaption() + QStringLiteral(")"),
                           static_cast<int>(c->CableID()));
    }
}

void TElectrodesColorCode::HComboBoxSelect(int aIndex) {
    if (!fComboBox || aIndex < 0) return;
    // Selection goes by the ID stored in the item rather than by the index.
    SetSelected(static_cast<TCableID>(fComboBox->itemData(aIndex).toInt()));
}

void TElectrodesColorCode::SetAlignment(TAlignment Value) {
    // An unchanged value skips the repaint.
    if (Value == FAlignment) return;
    FAlignment = Value;
    update();
}

void TElectrodesColorCode::SetEnableBlink(bool Value) {
    if (Value == fEnableBlink) return;
    fEnableBlink = Value;
    // Enabling only restarts the timer; marks reappear from the next ticks.
    if (Value) {
        fTimer.start();
        return;
    }
    // Disabling stops the timer and clears the status word and the marks, so nothing stays drawn
    // as marked.
    fTimer.stop();
    fLeads = 0;
    ClearBlinkMap();
    update();
}

void TElectrodesColorCode::ClearBlinkMap() {
    fBlinkMap.fill(false);
}

bool TElectrodesColorCode::Drawn(int aPlace) const {
    // Places past the cable's electrodes, or at cNoElectrode (10), are never drawn or marked.
    if (fCable == nullptr || aPlace < 0 || aPlace >= fCable->Count() || aPlace >= cNoElectrode) return false;
    // The right-leg electrode of standard leads never blinks.
    return !(fCable->LeadType() == 1 && aPlace == 3);
}

bool TElectrodesColorCode::Marked(int aPlace) const {
    // The range check guards the fixed-size map of 11 places.
    return aPlace >= 0 && aPlace < static_cast<int>(fBlinkMap.size()) &&
           fBlinkMap[static_cast<std::size_t>(aPlace)];
}

bool TElectrodesColorCode::HOnTimer() {
    // The phase flips every tick, so the mark of a set bit alternates on and off, which is the
    // blink.
    fBlink = !fBlink;
    bool changed = false;
    for (int bit = 0; bit < 16; ++bit) {
        const int place = ChannelIndToLeadInd(fCable, bit);
        // Only places the selected cable draws count; others would beep and repaint for nothing.
        if (!Drawn(place)) continue;
        bool& mark = fBlinkMap[static_cast<std::size_t>(place)];
        // A set bit copies the phase and counts as a change on every tick, even when the mark
        // already had that value. A cleared bit only counts when it clears an existing mark.
        if ((static_cast<unsigned>(fLeads) >> bit) & 1u) {
            mark = fBlink;
            changed = true;
        } else if (mark) {
            mark = false;
            changed = true;
        }
    }
    // The beep sounds only on the on phase, so a detached electrode beeps every second tick, once
    // per second at the 500 ms default. The player is made lazily unless SetSound supplied one.
    if (changed && fBeep && fBlink) {
        if (!fSound) fSound = std::make_shared<TQtSound>();
        fSound->PlayAsync(QStringLiteral("IDW_BIP"));
    }
    if (changed) update();
    return changed;
}

void TElectrodesColorCode::paintEvent(QPaintEvent*) {
    // No cable, or a cable with no electrodes, paints nothing.
    if (fCable == nullptr || fCable->Count() == 0) return;
    const int n = fCable->Count();
    const double step = ElectrodesStep(width(), n);
    const double x0 = ElectrodesX0(width(), n, step, FAlignment);
    QPainter p(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(ElectrodesFontSize(width()));
    font.setBold(true);
    p.setFont(font);
    const QFontMetrics fm(font);
    p.setBrush(Qt::NoBrush);
    // First pass draws the labels, each centred over its circle; a marked label takes cMarkColor
    // for the whole on phase.
    for (int i = 0; i < n; ++i) {
        const QString& caption = fCable->GetItems(i).fCaption;
        p.setPen(TColorToQColor(Marked(i) ? cMarkColor : 0));
        const int x =
            static_cast<int>(std::nearbyint(x0 + i * step - fm.horizontalAdvance(caption) / 2.0 + cMargin));
        p.drawText(QRect(x, 0, fm.horizontalAdvance(caption) + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                   caption);
    }
    for (int i = 0; i < n; ++i) {
        // Second pass draws the circles. A marked circle is only an outline in cMarkColor with no
        // fill; the others are filled with the electrode's colour and outlined in black.
        if (Marked(i)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(TColorToQColor(cMarkColor));
        } else {
            p.setBrush(TColorToQColor(fCable->GetItems(i).fColor));
            p.setPen(Qt::black);
        }
        const int x = static_cast<int>(std::nearbyint(x0 + i * step));
        // The circle covers the 11 x 11 pixels from (x, 10).
        p.drawEllipse(QRect(x, 10, 10, 10));
    }
}

} // namespace kestrova
