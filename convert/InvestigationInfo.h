/*
 * Declares the one-byte gender code and TInvInfo, a plain value record with one recording's
 * summary: its file, the ECG rate, channel count, scale, lead system and length, recorder and
 * patient details, and flags for the signals and functions present.
 */
#pragma once
// Types shared by the converters of recordings and the investigation reader.

#include "base/DateTime.h"
#include "signal/EcgSignal.h"

#include <cstdint>
#include <string>

namespace kestrova {

// gMale is 0 and gFemale 1; the default gender of every record below.
enum TGender : std::uint8_t { gMale, gFemale };

// The summary of one recording as the investigation reader lists it. Texts are UTF-8.
struct TInvInfo {
    std::string FileName;
    bool HasError = false;
    std::int32_t EcgMeasFreq = 0; // Hz
    std::int32_t EcgChannelCount = 0;
    // 0 until a reader fills it; no scale is implied.
    float OneMillivoltValue = 0;
    TEcgLeadSystem EcgLeadSystem = esBipolar;
    std::int32_t EcgLength = 0; // seconds
    TDateTime StartRecordTime = 0;
    std::string RecorderModel;
    std::string RecorderSerialNo;
    std::string PatientName;
    TDateTime PatientBirthDate = 0;
    TGender PatientGender = gMale;
    std::int32_t PatientHeight = 0;
    std::int32_t PatientWeight = 0;
    std::string PatientNote;
    std::string PatientIdCode;
    std::string PatientAddress;
    std::string PatientPhone;
    std::string PatientEmail;
    std::string Doctor;
    std::string Organization;
    std::string OrganizationAddress;
    std::string OrganizationPhone;
    std::string OrganizationEmail;
    std::uint64_t RecordId = 0;
    std::int32_t CableCode = 0;
    std::uint8_t StopStatus = 0;
    std::int32_t SpecifiedDuration = 0; // seconds
    std::int32_t StartCode = 0;
    // The has... flags and the has...Function flags are separate fields, each false until set.
    bool hasECG = false;
    bool hasSpO2 = false;
    bool hasBP = false;
    bool hasSpiro = false;
    bool hasPM = false;
    bool hasECGFunction = false;
    bool hasSpO2Function = false;
    bool hasBPFunction = false;
    bool hasSpiroFunction = false;
    bool hasPMFunction = false;
    bool hasAAFunction = false;
    bool hasDicFunction = false;
    std::int64_t RecoderMemory = 0; // bytes
    std::string ImgResourceName;
};

} // namespace kestrova
