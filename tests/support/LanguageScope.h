#pragma once
// The global text table and localizer in a language of the resources while it lives; the
// built-in texts come back when it ends. For the widget tests (KESTROVA_RESOURCE_DIR).

#include "ui/XMMF.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kestrova::test {

class TLanguageScope {
public:
    explicit TLanguageScope(const char* aFile) {
        auto locl = std::make_unique<TLocl>();
        locl->SetConstList(&ConstList());
        auto xml = std::make_unique<TXmlObject>();
        EXPECT_TRUE(xml->LoadFromFile(std::filesystem::path(KESTROVA_RESOURCE_DIR) / aFile));
        locl->SetLangXml(std::move(xml));
        SetLocl(std::move(locl));
    }
    ~TLanguageScope() {
        SetLocl(nullptr);
        ConstList().Clear();
        RegConst(ConstList());
    }
    TLanguageScope(const TLanguageScope&) = delete;
    TLanguageScope& operator=(const TLanguageScope&) = delete;
};

} // namespace kestrova::test
