/*
 * Computes the longest Holter recording a recorder can hold and uses it as the upper bound of the
 * duration spin box in a modal dialog that also offers ECG compression. SetMode supplies the
 * model, cable, sampling rate and free space; until it is called, UpdateMaxDuration does nothing
 * and the maximum stays at its starting 168 hours. Each change of mode or compression recomputes
 * fMaxHours through getZarRecordMaxLength, and ShowDuration then re-clamps the spin box.
 * fRequested keeps the caller's or user's hours apart from the shown value, and flock marks the
 * dialog's own widget updates so their signals do not overwrite it.
 */
#include "ui/HolterParamsFrm.h"

#include "base/Numeric.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

// The counts feed both the fixed-limit table and the bytes-per-minute estimate in
// getZarRecordMaxLength; with 0 channels only the fixed per-minute reserve is left.
int getChannelCountByCableCode(TCableID aCable) {
    switch (aCable) {
    case cc2F:
    case cc2AB:
    case cc2IB:
    case cc2H:
    case cc2V:
    case cc3ABipolar:
    case cc3IBipolar:
        return 1;
    case cc3AS:
    case cc3IS:
    case cc5ABipolar:
    case cc5IBipolar:
    case cc4AMonopolar:
    case cc4IMonopolar:
        return 2;
    case cc5A3Bipolar:
    case cc5I3Bipolar:
    case cc7CBipolar:
    case cc5AMonopolar:
    case cc5IMonopolar:
        return 3;
    case cc7AMonopolar:
    case cc7IMonopolar:
        return 5;
    case cc10AMonopolar:
    case cc10IMonopolar:
        return 8;
    default:
        return 0;
    }
}

// The fixed-limit model reads its answer from a table by channel count; every other model
// estimates it from the free space and rounds down to whole 6-hour steps.
std::int64_t getZarRecordMaxLength(int aModel, TCableID aCable, int aMeasFreq, bool aCompress,
                                   std::int64_t aFreeSpace) {
    constexpr std::int64_t cHour = 3600;
    const int channels = getChannelCountByCableCode(aCable);
    // Compression overrides the channel table here; channel counts of 0, 5 or 8 fall to the
    // 24-hour default.
    if (aModel == cFixedLimitModel) {
        if (aCompress) return 168 * cHour;
        switch (channels) {
        case 1:
            return 144 * cHour;
        case 2:
            return 72 * cHour;
        case 3:
            return 48 * cHour;
        default:
            return 24 * cHour;
        }
    }
    // Bytes a minute: the ECG, one 2-byte value a second, one every 10 seconds, and a reserve.
    std::int64_t ecg = CheckedMul<std::int64_t>(CheckedMul<std::int64_t>(aMeasFreq, channels), 2 * 60);
    // Compression is counted as a fourfold cut of the ECG bytes only; the 1132 extra bytes a
    // minute stay.
    if (aCompress) ecg /= 4;
    const std::int64_t perMinute = CheckedAdd<std::int64_t>(ecg, 120 + 12 + 1000);
    // A non-positive rate can only come from a negative aMeasFreq, and it would break the division
    // below, so no length is offered.
    if (perMinute <= 0) return 0;
    const double hours =
        std::ceil(static_cast<double>(aFreeSpace - 10240) / static_cast<double>(perMinute) * 95 / 100 / 60);
    // Fewer than 6 hours cannot fill one 6-hour step, so the result is 0; ShowDuration then
    // disables the OK button.
    if (!(hours >= 6)) return 0; // also when the free space is below the container's first block
    const std::int64_t whole = TruncTo<std::int64_t>(hours);
    // Rounds down to a multiple of 6 hours before converting to seconds: in the example above 187
    // becomes 186, which is 669600 s.
    return CheckedMul<std::int64_t>(whole - whole % 6, cHour);
}

// The spin box takes its range and value from the starting fMaxHours and fRequested before the
// signals are connected, so these first setters never reach HolterDurationChange.
THolterParamsForm::THolterParamsForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName("HolterParamsForm");
    setWindowTitle(QString::fromUtf8("Параметры исследования"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    fDurationLabel = new QLabel(QString::fromUtf8("Длительность, ч"), this);
    fDurationLabel->setObjectName("HolterDurationLabel");
    fDurationEdit = new QSpinBox(this);
    fDurationEdit->setObjectName("HolterDurationEdit");
    fDurationEdit->setRange(1, fMaxHours);
    fDurationEdit->setValue(fRequested);
    fCompressionCheckBox = new QCheckBox(QString::fromUtf8("Компрессия сигнала ЭКГ"), this);
    fCompressionCheckBox->setObjectName("CompressionCheckBox");
    fOkButton = new QPushButton("OK", this);
    fOkButton->setObjectName("OkButton");
    fOkButton->setDefault(true);
    fCancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
    fCancelButton->setObjectName("CancelButton");

    auto* grid = new QGridLayout(this);
    grid->addWidget(fDurationLabel, 0, 0);
    grid->addWidget(fDurationEdit, 0, 1);
    grid->addWidget(fCompressionCheckBox, 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(fOkButton);
    buttons->addWidget(fCancelButton);
    grid->addLayout(buttons, 2, 0, 1, 2);

    // toggled also fires on a programmatic setChecked, which is why CompressionCheckBoxClick
    // checks flock.
    connect(fCompressionCheckBox, &QCheckBox::toggled, this, [this] { CompressionCheckBoxClick(); });
    connect(fDurationEdit, &QSpinBox::valueChanged, this, [this](int v) { HolterDurationChange(v); });
    connect(fOkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    // Cancel rejects directly and leaves fInvDureation unchanged.
    connect(fCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The checkbox is only enabled or disabled here; its checked state and fCompressEcg are kept, so
// an earlier compression choice still enters the new maximum.
void THolterParamsForm::SetMode(int aModel, TCableID aCable, bool aCompressEcgEnable, int aEcgMeasFreq,
                                std::int64_t aFreeSpace) {
    fModel = aModel;
    fCable = aCable;
    fCompressEcgEnable = aCompressEcgEnable;
    fEcgMeasFreq = aEcgMeasFreq;
    fFreeSpace = aFreeSpace;
    fModeKnown = true;
    fCompressionCheckBox->setEnabled(aCompressEcgEnable);
    UpdateMaxDuration();
}

void THolterParamsForm::SetCompressEcg(bool Value) {
    fCompressEcg = Value;
    // flock keeps the toggled signal from running CompressionCheckBoxClick; fCompressEcg is
    // already set, and the maximum is recomputed once below.
    flock = true;
    fCompressionCheckBox->setChecked(Value);
    flock = false;
    UpdateMaxDuration();
}

void THolterParamsForm::SetInvDureation(int Value) {
    fInvDureation = Value;
    // Both the result and the request take the value; ShowDuration clamps only what is displayed.
    fRequested = Value;
    ShowDuration();
}

void THolterParamsForm::CompressionCheckBoxClick() {
    if (flock) return;
    fCompressEcg = fCompressionCheckBox->isChecked();
    UpdateMaxDuration();
}

void THolterParamsForm::OkButtonClick() {
    if (!fOkButton->isEnabled()) return;
    // The result is the shown, clamped value, not fRequested.
    fInvDureation = fDurationEdit->value();
    accept();
}

void THolterParamsForm::HolterDurationChange(int aValue) {
    if (!flock) fRequested = aValue; // the user's own choice
}

void THolterParamsForm::UpdateMaxDuration() {
    // Until the mode is known the compression alone says nothing about the maximum.
    if (!fModeKnown) return;
    const std::int64_t hours =
        getZarRecordMaxLength(fModel, fCable, fEcgMeasFreq, fCompressEcg, fFreeSpace) / 3600;
    fMaxHours = static_cast<int>(std::min<std::int64_t>(hours, std::numeric_limits<int>::max()));
    ShowDuration();
}

void THolterParamsForm::ShowDuration() {
    // Example: fRequested 200 with fMaxHours 186 shows 186 but keeps 200, so a later maximum of
    // 216 shows 200 again. flock around both setters stops valueChanged from replacing fRequested
    // with the clamped value, and the range never drops below 1.
    flock = true;
    fDurationEdit->setRange(1, std::max(fMaxHours, 1));
    fDurationEdit->setValue(std::clamp(fRequested, 1, std::max(fMaxHours, 1)));
    flock = false;
    // Less than the shortest investigation fits: nothing may be started.
    const bool fits = fMaxHours >= 1;
    fDurationEdit->setEnabled(fits);
    fOkButton->setEnabled(fits);
}

} // namespace kestrova
