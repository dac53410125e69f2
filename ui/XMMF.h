#pragma once
// A small XML object model for the language documents: a document owns a tree of tags,
// each tag an ordered list of attributes and a list of sub-tags. Element text is not kept.
// The text reader is lenient (unterminated values, stray closing tags and attributes
// without "=" are tolerated); the writer produces the indented form the reader takes back.
// Texts are UTF-8. Nesting is limited to cMaxXmlDepth levels so that copying, writing and
// freeing a tree never exhaust the stack; a deeper document is a load error.

#include "base/Errors.h"

#include <QVarLengthArray>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class TXmlObject;
class TxmlTEG;
class TxmlTEGList;

class EXmlError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

inline constexpr int cMaxXmlDepth = 1000;
// Language documents are a few hundred kilobytes; larger files are refused.
inline constexpr std::uintmax_t cMaxXmlFileSize = 32 * 1024 * 1024;

// Value kinds of an attribute; every attribute the text reader creates is xpText.
enum TXmlParType : std::uint8_t {
    xpAnsi = 0,
    xpWord = 1,
    xpBool = 2,
    xpDateTime = 3,
    xpFour = 4,
    xpByte = 5,
    xpInteger = 6,
    xpByte2 = 7,
    xpHex = 8,
    xpData = 9,
    xpStream = 10,
    xpText = 32,
};

// Payload size in bytes of a fixed-size kind (1 for the others).
std::uint32_t GetParTypeSize(std::uint8_t kind);

class TXmlParam {
public:
    // Nameless: the list's storage asks for a default when it grows.
    TXmlParam() = default;
    explicit TXmlParam(std::string name) : fName(std::move(name)) {}

    const std::string& Name() const { return fName; }
    std::uint8_t ParType() const { return fParType; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(fBuff.size()); }
    const std::vector<std::uint8_t>& Payload() const { return fBuff; }

    // The value as text by kind; never throws (a value that cannot be shown gives "").
    std::string Value() const;
    // Sets a text value (kind xpText) and drops any payload.
    void SetValue(std::string value);

    bool AsBool() const;
    void SetAsBool(bool value);
    // Date-time as days since 1899-12-30; text reads "dd.mm.yyyy hh:mm", 0 when invalid.
    double AsDateTime() const;
    void SetAsDateTime(double value);
    // Payload kinds read their payload (never beyond it); text kinds convert the text, 0 when invalid.
    std::int32_t GetInt() const;
    void SetInt(std::uint8_t kind, std::int32_t value);
    std::string HexString() const;
    // Pads on the left with "0" to an even length and stores one byte per digit pair (kind xpHex).
    void SetHexString(const std::string& hex);
    void SetCount(std::uint32_t count) { fBuff.resize(count); }

    // name="escaped value", as the writer puts it.
    std::string ParamStr() const;
    // The same, appended to out.
    void AppendParamStr(std::string& out) const;

private:
    std::string fName;
    std::uint8_t fParType = xpText;
    std::string fValue;
    std::vector<std::uint8_t> fBuff;
};

// Attributes are held in place, the first few inside the list itself: a pointer to one
// stays valid until the list changes.
class TXmlParamList {
public:
    int Count() const { return static_cast<int>(fList.size()); }
    TXmlParam* GetItem(int index) const;
    int IndexOf(const TXmlParam* param) const;
    void Delete(int index);
    void Clear() { fList.clear(); }
    // First attribute whose name equals name ignoring ASCII case; appended when missing and create is set.
    TXmlParam* SearchByName(std::string_view name, bool create = false);
    const TXmlParam* SearchByName(std::string_view name) const;
    TXmlParam* Add(std::string name);
    TXmlParam* Add(std::string name, std::string value);
    // Every attribute of source copied as a text value.
    void Assign(const TXmlParamList& source);

private:
    // Most tags of a language document have one or two attributes.
    static constexpr qsizetype cInlineParams = 2;
    QVarLengthArray<TXmlParam, cInlineParams> fList;
};

// Tags are held in place, in one array a list: a pointer to one stays valid until its own
// list changes (changes to other lists, its parent's included, leave it where it is).
class TxmlTEGList {
public:
    TxmlTEGList(TxmlTEG* parentTEG, TXmlObject* parentXml);
    ~TxmlTEGList();
    TxmlTEGList(const TxmlTEGList&) = delete;
    TxmlTEGList& operator=(const TxmlTEGList&) = delete;

    TxmlTEG* ParentTEG() const { return fParentTEG; }
    TXmlObject* ParentXml() const { return fParentXml; }
    int Count() const;
    TxmlTEG* GetItem(int index) const;
    int IndexOf(const TxmlTEG* teg) const;
    // Nesting level of the tags in this list (0 at the top level).
    int Depth() const;

    // First tag whose name equals name ignoring ASCII case; appended when missing and create is set.
    TxmlTEG* SearchByName(std::string_view name, bool create = false);
    // "A\B\C": empty components are skipped; a path ending in "\" gives null.
    TxmlTEG* SearchByPath(std::string_view path, bool create = false);
    // "A\B\Attr": the attribute Attr of tag A\B; a path without "\" gives null.
    TXmlParam* SearchParamByPath(std::string_view path, bool create = false);

    // Raise EXmlError when the new tag would be nested deeper than cMaxXmlDepth.
    TxmlTEG* AddTEG(std::string name);
    TxmlTEG* InsertTeg(int index, std::string name);
    // Moves the tree of item into this list.
    TxmlTEG* Insert(int index, std::unique_ptr<TxmlTEG> item);
    bool Swap(int ind1, int ind2);
    void Sort(const std::function<bool(const TxmlTEG&, const TxmlTEG&)>& less);
    void DeleteObject(int index);
    void Clear();
    void Assign(const TxmlTEGList& source);

private:
    friend class TxmlTEG;
    // Only a tag moves its list, and then points the list at itself.
    TxmlTEGList(TxmlTEGList&& other) noexcept;
    TxmlTEGList& operator=(TxmlTEGList&& other) noexcept;
    // Points the tags from index from on at this list.
    void Adopt(std::size_t from);

    TxmlTEG* fParentTEG;
    TXmlObject* fParentXml;
    std::vector<TxmlTEG> fList;
};

class TxmlTEG {
public:
    TxmlTEG(TxmlTEGList* parent, std::string name);
    // A tag moves with its tree, as its list's array grows or is reordered.
    TxmlTEG(TxmlTEG&& other) noexcept;
    TxmlTEG& operator=(TxmlTEG&& other) noexcept;

    const std::string& Name() const { return fName; }
    void SetName(std::string name) { fName = std::move(name); }
    TxmlTEGList* Parent() const { return fParent; }
    TxmlTEG* ParentTEG() const { return fParent ? fParent->ParentTEG() : nullptr; }
    TXmlObject* ParentXml() const { return fParent ? fParent->ParentXml() : nullptr; }
    TxmlTEGList& SubTEGs() { return fSubTEGs; }
    const TxmlTEGList& SubTEGs() const { return fSubTEGs; }
    TXmlParamList& Params() { return fParams; }
    const TXmlParamList& Params() const { return fParams; }

    // Sets the existing attribute of that name (ASCII case ignored) or appends one.
    TXmlParam* AddParam(std::string_view name, std::string value);
    std::string ParamByNameEx(std::string_view name, const std::string& defValue) const;
    std::string ParamByName(std::string_view name) const { return ParamByNameEx(name, {}); }
    std::int32_t IntParamByNameEx(std::string_view name, std::int32_t defValue) const;
    std::int32_t IntParamByName(std::string_view name) const { return IntParamByNameEx(name, 0); }
    std::int32_t HexParamByNameEx(std::string_view name, std::int32_t defValue) const;

    void Clear();
    // Copies the name, sub-tags and attributes of source.
    void Assign(const TxmlTEG& source);
    // Levels of tags below this one (0 without sub-tags).
    int Height() const;

private:
    friend class TxmlTEGList;
    std::string fName;
    TxmlTEGList* fParent;
    TxmlTEGList fSubTEGs;
    TXmlParamList fParams;
};

// Defined here, where a tag is complete.
inline TxmlTEGList::TxmlTEGList(TxmlTEG* parentTEG, TXmlObject* parentXml)
    : fParentTEG(parentTEG), fParentXml(parentXml) {}

inline int TxmlTEGList::Count() const {
    return static_cast<int>(fList.size());
}

class TXmlObject {
public:
    TXmlObject();
    TXmlObject(const TXmlObject&) = delete;
    TXmlObject& operator=(const TXmlObject&) = delete;

    TxmlTEGList& TEGs() { return fTEGs; }
    const TxmlTEGList& TEGs() const { return fTEGs; }
    bool Modified() const { return fModified; }
    void SetModified(bool value) { fModified = value; }
    const std::filesystem::path& Filename() const { return fFilename; }

    void Clear();
    void Assign(const TXmlObject& source);
    // Parses text lines; the document is cleared first. Raises EXmlError (document cleared)
    // on a bad numeric reference or a nesting deeper than cMaxXmlDepth.
    bool LoadFromStrings(const std::vector<std::string>& lines);
    // The same for a whole text, split into lines as SplitTextLines splits it.
    bool LoadFromText(std::string_view text);
    // False when the file does not exist (document unchanged). A byte-order mark selects
    // UTF-8 or UTF-16, none the ANSI code page (Windows-1251). Errors clear and re-raise.
    bool LoadFromFile(const std::filesystem::path& fileName);
    // Appends the text form to lines.
    void SaveToStrings(std::vector<std::string>& lines);
    // The text form, each line ended by "\n".
    std::string SaveToText();
    // The text form as UTF-8 with a byte-order mark, written atomically.
    void SaveToFile(const std::filesystem::path& fileName);

    // First top-level tag whose name holds no "?".
    TxmlTEG* RootTEG() const;
    TxmlTEG* TegByPath(std::string_view path, bool create = false) {
        return fTEGs.SearchByPath(path, create);
    }
    TXmlParam* ParamByPath(std::string_view path, bool create = false) {
        return fTEGs.SearchParamByPath(path, create);
    }

private:
    class TLineReader;
    bool DoLoad(const std::function<void(TLineReader&)>& readLines);
    // Writes the declaration when the document has none, then every tag, one call a line.
    void DoSave(const std::function<void(std::string_view)>& addLine);
    void DoProcessTEG(std::string_view buffer);
    // The text left after the attributes when it starts with "/" or "?" (a view into text),
    // else empty.
    std::string_view DoDecodeParams(std::string_view text);

    TxmlTEGList fTEGs;
    TxmlTEG* fCurrentTEG = nullptr;
    std::filesystem::path fFilename;
    bool fModified = false;
};

// Escaping of attribute values. With ascii set, characters from 127 on are written as
// "&#xHHHH;" (one reference per UTF-16 unit); otherwise control characters as "&#N;".
std::string StringToXMLString(std::string_view s);
std::string StringToXMLStringEx(std::string_view s, bool ascii);
// Replaces each reference once, left to right; raises EXmlError for a numeric reference
// that is not a number or exceeds 65,535.
std::string XMLStringToString(std::string_view s);
// Replaces every occurrence, resuming after each inserted text; an empty pattern changes nothing.
std::string ReplaceByPatternEx(std::string_view s, std::string_view pattern, std::string_view replacement);
std::string Space(int n);
// s padded on the left with ch to length n.
std::string SupString(std::string_view s, int n, char ch);

} // namespace kestrova
