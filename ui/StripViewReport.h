#pragma once
// One printed ECG strip on millimetre paper (TStripView), the samples it prints
// (TChannels) and the print parameters (TPrintParam). Lengths are millimetres; a strip
// draws on any QPainter device given its dots per millimetre.
//
// Printed strips keep their samples in memory for as long as the prepared pages live;
// nothing is serialized, so TChannels has no stored form.

#include "base/DateTime.h"
#include "signal/EcgSignal.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace kestrova {

class TPrintParam {
public:
    float SweepSpeed() const { return fSweepSpeed; } // mm/s
    void SetSweepSpeed(float aValue) { fSweepSpeed = aValue; }
    float Sensitivity() const { return fSensitivity; } // mm/mV
    void SetSensitivity(float aValue) { fSensitivity = aValue; }
    void Assign(const TPrintParam& aSource) { *this = aSource; }

private:
    float fSweepSpeed = 25;
    float fSensitivity = 10;
};

class TChannels {
public:
    int Count() const { return static_cast<int>(FList.size()); }
    const TIntArray& Channel(int aIndex) const { return FList.at(static_cast<std::size_t>(aIndex)); }
    void Add(TIntArray aSamples) { FList.push_back(std::move(aSamples)); }
    void Clear() { FList.clear(); }

    float OneMillivoltValue() const { return fOneMillivoltValue; }
    void SetOneMillivoltValue(float aValue) { fOneMillivoltValue = aValue; }
    std::int32_t EcgMeasFreq() const { return fEcgMeasFreq; }
    void SetEcgMeasFreq(std::int32_t aValue) { fEcgMeasFreq = aValue; }
    TEcgLeadSystem EcgLeadSystem() const { return fEcgLeadSystem; }
    // The bipolar system is captioned "Ch1" to "Ch14", any other "I" to "V6".
    void SetEcgLeadSystem(TEcgLeadSystem aValue);
    bool Flip() const { return fFlip; }
    void SetFlip(bool aValue) { fFlip = aValue; }
    const QStringList& ChannelsCaptions() const { return fChannelsCaptions; }

private:
    std::vector<TIntArray> FList;
    float fOneMillivoltValue = 0;
    std::int32_t fEcgMeasFreq = 0;
    QStringList fChannelsCaptions;
    TEcgLeadSystem fEcgLeadSystem = esBipolar;
    bool fFlip = false;
};

class TStripView {
public:
    // A field of the bound data set by name; an invalid value counts as 0.
    using TDataSet = std::function<QVariant(const QString& aField)>;

    TStripView();

    // Copies everything but the samples, the signal included.
    void Assign(const TStripView& aSource);
    static QString GetDescription() { return QStringLiteral("zuvStrip object"); }

    TEcgSignal* EcgProcessor() const { return fEcgProcessor; }
    // Stores the signal and sets the height to (channels + 1) slices plus the top margin.
    void SetEcgProcessor(TEcgSignal* aValue);
    std::int32_t StartTimeCount() const { return fStartTimeCount; }
    void SetStartTimeCount(std::int32_t aValue) { fStartTimeCount = aValue; }
    // The first sample as a number, used when no data field is bound.
    const QString& Expression() const { return FExpression; }
    void SetExpression(const QString& aValue) { FExpression = aValue; }
    void SetDataSet(TDataSet aDataSet, const QString& aField) {
        fDataSet = std::move(aDataSet);
        fDataField = aField;
    }
    const TChannels& Channels() const { return fChannels; }
    const TPrintParam& PrintParam() const { return fPrintParam; }
    void SetPrintParam(const TPrintParam& aValue) { fPrintParam.Assign(aValue); }
    double SliceWidth() const { return fSliceWidth; }
    void SetSliceWidth(double aValue) { fSliceWidth = aValue; }
    double SliceHeight() const { return fSliceHeight; }
    void SetSliceHeight(double aValue) { fSliceHeight = aValue; }
    double MarginLeft() const { return fMarginLeft; }
    double MarginTop() const { return fMarginTop; }
    TDateTime StartRecordTime() const { return fStartRecordTime; }
    void SetStartRecordTime(TDateTime aValue) { fStartRecordTime = aValue; }

    double Left = 0;
    double Top = 0;
    double Width = 190;
    double Height = 0;
    // Off: traces without the paper.
    bool PaintPaper = true;

    // The first sample of this strip and its samples, read from the signal.
    void GetData();
    // Paper, traces, calibration pulse and texts; aDotsPerMm is the device's resolution.
    void Draw(QPainter& aCanvas, double aDotsPerMm) const;

    std::int32_t FirstSample() const { return fFirstSample; }

private:
    struct TDevice;
    void BuildBackgroundBitmap(QPainter& aCanvas, const TDevice& aDev) const;
    void BuildSignalBitmap(QPainter& aCanvas, const TDevice& aDev) const;
    void DrawMv(QPainter& aCanvas, const TDevice& aDev) const;
    void DrawInfo(QPainter& aCanvas, const TDevice& aDev) const;

    TEcgSignal* fEcgProcessor = nullptr;
    std::int32_t fStartTimeCount = 0;
    std::int32_t fFirstSample = 0;
    QString FExpression;
    TDataSet fDataSet;
    QString fDataField;
    TChannels fChannels;
    TPrintParam fPrintParam;
    double fSliceHeight = 20;
    double fSliceWidth = 175;
    double fMarginLeft = 15;
    double fMarginTop = 4;
    TDateTime fStartRecordTime = 0;
};

} // namespace kestrova
