#pragma once
// The recorder's Holter investigation from the recorder window: start and stop with the
// battery rule, the investigation parameters, the Holter operation mode, and power off.
// Each asks the user first and sends only on OK.

#include <QString>

#include <optional>

class QWidget;

namespace kestrova {

class TBufEcgDataProcessor;

// A Holter start is offered from this battery status on.
inline constexpr int cHolterLeastBattery = 50;

enum class THolterCommand { hcNothing, hcStarted, hcStopped };

// The start/stop button: stops a running investigation (row 115), else starts one (row
// 114) when the battery allows, else only tells why not (row 117).
THolterCommand StartStopHolter(TBufEcgDataProcessor& aProcessor);
// The button's caption: row 112 while an investigation runs, else row 111.
QString HolterButtonCaption(bool aRunning);
// The parameters dialog over the recorder's mode; on OK the duration (whole hours) and
// the compression (reconstruction method 2, else 1) are sent, and the hours returned.
std::optional<int> ChangeHolterParams(QWidget* aParent, TBufEcgDataProcessor& aProcessor);
// Row 119, then the Holter operation mode; true when sent.
bool SetHolterMode(TBufEcgDataProcessor& aProcessor);
// Row 113, then power off; true when sent.
bool PowerOffRecorder(TBufEcgDataProcessor& aProcessor);

} // namespace kestrova
