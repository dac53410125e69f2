#pragma once
// Holter data file conversion of a .zar recording read through the companion library,
// filtered on the way through a signal filter. The archive's import runs it once per
// selected recording, one converter for the whole batch.

#include "convert/KV2BaseConverter.h"
#include "signal/EcgSignalFilter.h"

#include <memory>
#include <string>

namespace kestrova {

class TVadAzoSignal;

enum TRegistryRoot : std::uint8_t { rrLocalMachine, rrCurrentUser };

// Reads text values of the settings store, as the program's settings layer keeps them.
class IStrParamReader {
public:
    virtual ~IStrParamReader() = default;
    // The stored text; empty when the key or value is missing.
    virtual std::string ReadStrParam(TRegistryRoot aRoot, const std::string& aKey,
                                     const std::string& aName) = 0;
};

// Where configured names replace a recording's doctor ("User") and organization
// ("Hospital") in the Holter data files.
inline constexpr const char* cHolterOwnerKey = "SOFTWARE\\Brevant\\Lumetra\\V200";

// The value under aRoot, or aDefault when it is empty, missing or unreadable (errors are
// swallowed). A null reader gives aDefault.
std::string GetStrParamFromRegistry(IStrParamReader* aReader, TRegistryRoot aRoot, const std::string& aKey,
                                    const std::string& aName, const std::string& aDefault);
// A non-empty current-user value, else a non-empty local-machine value, else aDefault.
std::string GetSafeStrParamFromRegistry(IStrParamReader* aReader, const std::string& aKey,
                                        const std::string& aName, const std::string& aDefault);

class TkvZarConverter : public TkvBaseConverter {
public:
    TkvZarConverter();
    ~TkvZarConverter() override;

    std::string GetExtensions() override { return ".zar|"; }
    void IncludeFilter(TFilterClass aFilterClass) { fEcgSignalFilter.IncludeFilter(aFilterClass); }
    void ExcludeFilter(TFilterClass aFilterClass) { fEcgSignalFilter.ExcludeFilter(aFilterClass); }

    // The reader of the doctor and organization overrides; none: the recording's own.
    void SetStrParamReader(std::shared_ptr<IStrParamReader> aReader) { fParamReader = std::move(aReader); }

protected:
    void DecodePortion() override;
    std::int64_t Prepare() override;
    void Complete() override;

private:
    std::int64_t fStartTimeCount = 0; // next sample to read
    std::unique_ptr<TVadAzoSignal> fVadAzoSignal;
    TEcgSignalFilter fEcgSignalFilter;
    TEcgSignal* fEcgSignal = &fEcgSignalFilter;
    std::shared_ptr<IStrParamReader> fParamReader;
};

} // namespace kestrova
