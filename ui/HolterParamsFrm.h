#pragma once
// The Holter investigation parameters dialog: duration in hours and ECG compression, with
// the longest recording the recorder can hold as the duration's maximum.

#include "base/CableID.h"

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kestrova {

// The recorder model with fixed recording limits.
inline constexpr int cFixedLimitModel = 41070;

// ECG channels recorded with a cable; 0 for cables without a Holter layout and unknown values.
int getChannelCountByCableCode(TCableID aCable);

// Longest Holter recording in seconds, a multiple of 6 hours (never negative).
std::int64_t getZarRecordMaxLength(int aModel, TCableID aCable, int aMeasFreq, bool aCompress,
                                   std::int64_t aFreeSpace);

class THolterParamsForm : public QDialog {
    Q_OBJECT
public:
    explicit THolterParamsForm(QWidget* aParent = nullptr);

    // Stores the recorder's mode and recomputes the maximum duration.
    void SetMode(int aModel, TCableID aCable, bool aCompressEcgEnable, int aEcgMeasFreq,
                 std::int64_t aFreeSpace);
    bool CompressEcg() const { return fCompressEcg; }
    void SetCompressEcg(bool Value);
    int InvDureation() const { return fInvDureation; }
    // The requested hours; shown as at most the maximum, but kept whole when a maximum
    // passes below them.
    void SetInvDureation(int Value);

    // The maximum in hours (168 until the mode is known).
    int MaxDuration() const { return fMaxHours; }

    QSpinBox* HolterDurationEdit() const { return fDurationEdit; }
    QCheckBox* CompressionCheckBox() const { return fCompressionCheckBox; }
    QPushButton* OkButton() const { return fOkButton; }
    QPushButton* CancelButton() const { return fCancelButton; }

private:
    void CompressionCheckBoxClick();
    void OkButtonClick();
    void HolterDurationChange(int aValue);
    void UpdateMaxDuration();
    void ShowDuration();

    QLabel* fDurationLabel = nullptr;
    QSpinBox* fDurationEdit = nullptr;
    QCheckBox* fCompressionCheckBox = nullptr;
    QPushButton* fOkButton = nullptr;
    QPushButton* fCancelButton = nullptr;

    bool flock = false;
    bool fModeKnown = false;
    int fInvDureation = 24;
    int fRequested = 24; // what the caller or the user asked for, in hours
    int fMaxHours = 168;
    int fModel = 0;
    std::int64_t fFreeSpace = 0;
    TCableID fCable = ccNone;
    int fEcgMeasFreq = 0;
    bool fCompressEcg = false;
    bool fCompressEcgEnable = false;
};

} // namespace kestrova
