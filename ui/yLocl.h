#pragma once
// The numbered text table (TConstList, one global instance ConstList) and the localizer
// (TLocl, one global instance Locl) that applies a language document to the table and to
// Qt widgets found by objectName. A document reaches only texts: the string properties
// Caption, Hint, Text and Title, string lists (combo and list items, memo lines, tab texts,
// QStringList properties) and collections (status-bar panels, list-view columns).

#include "ui/XMMF.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLocale;
class QObject;

namespace kestrova {

// Language codes kept in "LangCode"; any other code selects Russian.
inline constexpr int lcEnglish = 9;
inline constexpr int lcRussian = 19;
inline constexpr int lcUkrainian = 22;

class TConstList {
public:
    using TDefaultProc = std::function<void(TConstList& aSender)>;
    // Rows a document may set; row numbers above are skipped so a document cannot make the
    // table allocate without bound.
    static constexpr int cMaxRow = 99999;

    void Clear() { fRows.clear(); }
    void Initialize() { DoDefault(); }
    void DoDefault();
    // One past the highest row set; rows between read as empty.
    int Count() const { return fRows.empty() ? 0 : fRows.rbegin()->first + 1; }
    // Raises EListError at or beyond Count.
    const QString& GetItems(int aIndex) const;
    // Sets one row; the rows below it that were never set read as empty. EListError outside
    // 0..cMaxRow.
    void SetItems(int aIndex, const QString& Value);
    void SetOnDefault(TDefaultProc proc) { fDefault = std::move(proc); }

private:
    // Only the rows set are kept, so a document naming a high row costs no more than another.
    std::map<int, QString> fRows;
    TDefaultProc fDefault;
};

// The one global text table, filled with the built-in rows when first used.
TConstList& ConstList();

// The user-interface language as a language code: English 9, Russian 19, Ukrainian 22;
// other languages give their own primary language id, never one of those three codes.
int GetSysLang();
// Primary language id (0x09, 0x19, 0x22, ...) of a locale; 0 when unknown.
int PrimaryLangIdFromLocale(const QLocale& locale);
// 0x09, 0x19 and 0x22 become 9, 19 and 22; other ids pass through, except those whose value
// equals a language code (0x13 Dutch, 0x16 Portuguese), which become 0.
int LangCodeFromLangId(int primaryLangId);

class TLocl {
public:
    TLocl() = default;
    TLocl(const TLocl&) = delete;
    TLocl& operator=(const TLocl&) = delete;

    TConstList* ConstList() const { return fConstList; }
    // Attaches the table and mirrors its non-empty rows into the document's ResourceStrings.
    void SetConstList(TConstList* Value);
    TXmlObject* LangXml() const { return fXML.get(); }
    // Takes the document and copies its rows into the table.
    void SetLangXml(std::unique_ptr<TXmlObject> Value);
    bool IsModified() const { return fIsModified; }
    void SetOnTranslate(std::function<void()> proc) { fOnTranslate = std::move(proc); }

    // Applies the document's tag named after the component to it and the objects it holds.
    void Localization(QObject* aComponent);
    // Copies the ResourceStrings rows into the table; EKestrovaError without a table.
    void DoUpdateStrings();
    void DoTranslate();
    // The document's "Lang" tag, created (with an empty document) when missing.
    TxmlTEG* GetLangTeg();
    // The name without a trailing "_" and digits ("PatientForm_2" -> "PatientForm").
    static QString ValidateName(const QString& name);

private:
    std::unique_ptr<TXmlObject> fXML;
    TConstList* fConstList = nullptr;
    bool fIsModified = false;
    std::function<void()> fOnTranslate;
};

// The global localizer; null until one is set. Dialogs localize themselves only when it exists.
// Qt's own dialogs follow it: Qt's translations (qtbase_ru, qtbase_uk) are loaded while its
// document is the Russian or Ukrainian one, and dropped for English or without a localizer.
TLocl* Locl();
// Replaces (and frees) the global localizer; null removes it.
void SetLocl(std::unique_ptr<TLocl> aLocl);
// Where Qt's translations are read; empty (the default) is Qt's own translations folder.
void SetQtTranslationsFolder(const QString& aFolder);

} // namespace kestrova
