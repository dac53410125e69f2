#pragma once
// The electrode colour code: the electrodes of the selected recorder cable as a row of
// coloured circles with labels, detached ones blinking red (optionally with a beep), and
// the catalogue of every recorder cable.

#include "base/CableID.h"
#include "ui/Palette.h"

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace kestrova {

class ISound;

struct TElectrode {
    QString fCaption;
    TColor fColor = 0;
};

class TCable {
public:
    TCable(TCableID aCableID, const QString& aCaption, const QString& aCountCaption, int aLeadType,
           int aCode);

    int Count() const { return static_cast<int>(fList.size()); }
    const QString& Caption() const { return fCaption; }
    const QString& CountCaption() const { return fCountCaption; }
    int Code() const { return fCode; }
    // 1 = monopolar (standard leads), 0 = bipolar.
    int LeadType() const { return fLeadType; }
    TCableID CableID() const { return fCableID; }

    TElectrode& Add();
    TCable& AddE(const QString& aCaption, TColor aColor);
    // EListError outside 0..Count-1.
    const TElectrode& GetItems(int aIndex) const;
    void Clear() { fList.clear(); }

private:
    std::vector<TElectrode> fList; // in drawing order
    int fCode;
    QString fCaption;
    QString fCountCaption;
    int fLeadType;
    TCableID fCableID;
};

// A list of cables; only the main container owns and frees them.
class TCableList {
public:
    explicit TCableList(bool aMainContainer) : fMainContainer(aMainContainer) {}
    ~TCableList();
    TCableList(const TCableList&) = delete;
    TCableList& operator=(const TCableList&) = delete;

    int Count() const { return static_cast<int>(fList.size()); }
    bool MainContainer() const { return fMainContainer; }
    // EKestrovaError "CableID not Assigned" for ccNone, "CableID already exists" for a
    // second cable of one ID; a main container frees the refused cable.
    int Add(TCable* aCable);
    // Searches answer the last match.
    TCable* SearchById(TCableID aID) const;
    int SearchIndById(TCableID aID) const;
    TCable* SearchByCode(int aCode, int aType) const;
    int SearchIndByCode(int aCode, int aType) const;
    // EListError outside 0..Count-1.
    TCable* GetItems(int aIndex) const;
    void Clear();

private:
    std::vector<TCable*> fList;
    bool fMainContainer;
};

// Fills a main container with the catalogue of every recorder cable, in its fixed order.
void BuildCableCatalogue(TCableList& aList);

// Place in the cable's electrode list of a lead status bit (0..15); cNoElectrode for bits
// of no electrode, -1 for bits ignored without a cable.
inline constexpr int cNoElectrode = 10;
int ChannelIndToLeadInd(const TCable* aCable, int aBit);

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Painting geometry: the step between circles, the left offset and the font size.
double ElectrodesStep(int aWidth, int aCount);
double ElectrodesX0(int aWidth, int aCount, double aStep, TAlignment aAlignment);
int ElectrodesFontSize(int aWidth);

inline constexpr int cBlinkPeriod = 500; // ms

class TElectrodesColorCode : public QWidget {
    Q_OBJECT
public:
    explicit TElectrodesColorCode(QWidget* aParent = nullptr, int aPeriod = cBlinkPeriod);
    ~TElectrodesColorCode() override;

    TCableList& Available() { return fAvailable; }
    const TCableList& CableList() const { return fCableList; }
    TCableID Selected() const;
    void SetSelected(TCableID aID);
    int SelectedInd() const;
    void SetSelectedInd(int aIndex);
    TCable* SelectedCable() const { return fCable; }
    void SetCable(TCable* aCable);

    void Include(TCableID aCableID);
    void Include(const std::set<TCableID>& aCableIDs);
    void ClearAvailable();

    QComboBox* ComboBox() const { return fComboBox; }
    void SetComboBox(QComboBox* aComboBox);

    bool Beep() const { return fBeep; }
    void SetBeep(bool aBeep) { fBeep = aBeep; }
    // The sound the beep plays through; without one a Qt Multimedia player is made on first use.
    void SetSound(std::shared_ptr<ISound> aSound) { fSound = std::move(aSound); }

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    bool EnableBlink() const { return fEnableBlink; }
    void SetEnableBlink(bool Value);
    // The lead status word (1 bit = detached); shown from the next tick.
    void SetLeads(std::uint16_t Value) { fLeads = Value; }
    std::uint16_t Leads() const { return fLeads; }

    void UpdateView() { update(); }
    bool BlinkPhase() const { return fBlink; }
    bool Marked(int aPlace) const;
    QTimer& Timer() { return fTimer; }
    // One blink tick (the timer's handler); answers whether a drawn mark changed.
    bool HOnTimer();

protected:
    void paintEvent(QPaintEvent* aEvent) override;

private:
    void UpdateCombo();
    void HComboBoxSelect(int aIndex);
    void ClearBlinkMap();
    // A place the selected cable draws and may mark.
    bool Drawn(int aPlace) const;

    bool fBlink = false;
    std::array<bool, 11> fBlinkMap{};
    QTimer fTimer;
    TCable* fCable = nullptr;
    TCableList fCableList{true};
    TCableList fAvailable{false};
    std::uint16_t fLeads = 0;
    bool fBeep = false;
    QPointer<QComboBox> fComboBox;
    TAlignment FAlignment = taLeftJustify;
    bool fEnableBlink = false;
    std::shared_ptr<ISound> fSound;
};

} // namespace kestrova
