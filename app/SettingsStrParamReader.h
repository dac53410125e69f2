#pragma once
// The doctor and organization overrides of the Holter conversion, read from the
// program's settings store.

#include "convert/KV2ZarConverter.h"

namespace kestrova {

class TSettingsStrParamReader : public IStrParamReader {
public:
    std::string ReadStrParam(TRegistryRoot aRoot, const std::string& aKey, const std::string& aName) override;
};

} // namespace kestrova
