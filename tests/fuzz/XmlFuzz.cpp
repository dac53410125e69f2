// Feeds arbitrary bytes to the language-document reader as a file would reach it: the
// byte-order mark picks the encoding, the text is split into lines and parsed. Clear
// errors are expected; crashes, hangs, leaks and other exceptions are findings. Whatever
// loads is copied, written, read back and applied to a text table.

#include "base/TextCodec.h"
#include "ui/XMMF.h"
#include "ui/yLocl.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace kestrova;

namespace {

std::string Text(const std::uint8_t* data, std::size_t size) {
    const auto decoded = DecodeBomText(ByteSpan(data, size));
    return decoded ? std::move(*decoded)
                   : AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Lookups never fail, whatever the tree.
void TouchLookups(TXmlObject& xml) {
    (void)xml.RootTEG();
    (void)xml.TegByPath("Lang\\ResourceStrings\\RS1");
    (void)xml.ParamByPath("Lang\\Code");
    if (TxmlTEG* root = xml.RootTEG()) {
        for (int i = 0; i < root->Params().Count(); ++i) {
            const TXmlParam& p = *root->Params().GetItem(i);
            (void)p.GetInt();
            (void)p.AsBool();
            (void)p.AsDateTime();
            (void)p.HexString();
            (void)p.ParamStr();
        }
    }
}

// A tree the writer's form gives back unchanged: no name ends in a character the reader
// trims or starts as a comment does ("< !-- >" names a tag "!--"), and no processing
// instruction lacks attributes (it would read back unclosed).
bool WritesBackExactly(const TxmlTEGList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        const TxmlTEG& t = *list.GetItem(i);
        for (const char c : t.Name())
            if (static_cast<unsigned char>(c) < ' ') return false;
        if (t.Name().starts_with("!--")) return false;
        if (!t.Name().empty() && t.Name().front() == '?' && t.Params().Count() == 0) return false;
        if (!WritesBackExactly(t.SubTEGs())) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto xml = std::make_unique<TXmlObject>();
    try {
        xml->LoadFromText(Text(data, size));
    } catch (const EXmlError&) {
        if (xml->TEGs().Count() != 0) std::abort(); // a failed load leaves nothing behind
        return 0;
    }
    TouchLookups(*xml);

    TXmlObject copy;
    copy.Assign(*xml);
    const std::string written = copy.SaveToText();
    // The writer's own form reads back and is written again the same way.
    TXmlObject again;
    again.LoadFromText(written);
    if (WritesBackExactly(copy.TEGs()) && again.SaveToText() != written) std::abort();

    TConstList table;
    TLocl locl;
    locl.SetConstList(&table);
    locl.SetLangXml(std::move(xml));
    if (table.Count() > TConstList::cMaxRow + 1) std::abort();
    return 0;
}
