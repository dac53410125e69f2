/*
 * Localizes the program from an XML language document. A global constant list holds resource
 * strings by row number: DoUpdateStrings copies the document's ResourceStrings rows into it, and
 * SetConstList writes the list's non-empty rows back into the document. Localization looks up the
 * tag named after a component's validated object name and walks it. Attributes set text
 * properties, and each child tag either names a held object, matched by validated name, or names a
 * string-list, collection or object property. Whenever the global localizer or its document
 * changes, one installed Qt translator is swapped to match the document's language code.
 */
#include "ui/yLocl.h"

#include "base/TextCodec.h"
#include "ui/yConsts.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTranslator>

#include <optional>
#include <string>

namespace kestrova {

// ---------------------------------------------------------------- TConstList

void TConstList::DoDefault() {
    // Clearing first means only the rows the default callback sets remain.
    Clear();
    if (fDefault) fDefault(*this);
}

// The index is checked against Count, but rows are stored sparsely, so an in-range row with no
// entry returns a shared empty string.
const QString& TConstList::GetItems(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    static const QString cEmpty;
    const auto row = fRows.find(aIndex);
    return row == fRows.end() ? cEmpty : row->second;
}

// The bound is cMaxRow rather than Count, so a document may fill any row up to cMaxRow; a repeated
// index overwrites the earlier text.
void TConstList::SetItems(int aIndex, const QString& Value) {
    if (aIndex < 0 || aIndex > cMaxRow)
        throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
    fRows[aIndex] = Value;
}

TConstList& ConstList() {
    // Built once, on the first call, by initializing the list and then registering the program's
    // constants into it.
    static TConstList list = [] {
        TConstList l;
        l.Initialize();
        RegConst(l);
        return l;
    }();
    return list;
}

// ---------------------------------------------------------------- system language

int PrimaryLangIdFromLocale(const QLocale& locale) {
    // Languages not listed here give 0.
    switch (locale.language()) {
    case QLocale::English:
        return 0x09;
    case QLocale::Russian:
        return 0x19;
    case QLocale::Ukrainian:
        return 0x22;
    case QLocale::German:
        return 0x07;
    case QLocale::Spanish:
        return 0x0A;
    case QLocale::French:
        return 0x0C;
    case QLocale::Italian:
        return 0x10;
    case QLocale::Dutch:
        return 0x13;
    case QLocale::Polish:
        return 0x15;
    case QLocale::Portuguese:
        return 0x16;
    case QLocale::Belarusian:
        return 0x23;
    case QLocale::Kazakh:
        return 0x3F;
    default:
        return 0;
    }
}

// Turns the language number into the program's language code; for example 0x19 gives lcRussian,
// and numbers not caught below pass through unchanged.
int LangCodeFromLangId(int primaryLangId) {
    if (primaryLangId == 0x09) return lcEnglish; // the id and the code coincide
    if (primaryLangId == 0x19) return lcRussian;
    if (primaryLangId == 0x22) return lcUkrainian;
    // Another language whose id happens to equal a code (Dutch 0x13, Portuguese 0x16).
    if (primaryLangId == lcRussian || primaryLangId == lcUkrainian) return 0;
    return primaryLangId;
}

int GetSysLang() {
    // The first of the user's UI languages is preferred; the system locale is the fallback when
    // that list is empty.
    const QStringList ui = QLocale::system().uiLanguages();
    return LangCodeFromLangId(
        PrimaryLangIdFromLocale(ui.isEmpty() ? QLocale::system() : QLocale(ui.first())));
}

// ---------------------------------------------------------------- applying documents

namespace {

// Strict decimal as the documents number rows and items; nullopt for anything else.
std::optional<int> DecimalNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // At most nine digits, so value * 10 cannot overflow an int (999999999 fits). For example "+7"
    // gives 7, "-12" gives -12, and "-", "1a" or "" give nullopt.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

QString FromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

QStringList TextLines(const std::string& text) {
    QStringList lines;
    for (const auto& line : SplitTextLines(text))
        lines.append(FromUtf8(line));
    return lines;
}

// The only property names a document may set.
bool IsTextProperty(const QString& name) {
    // Matching ignores case, so "caption" passes, while any other name, such as "Name", is dropped
    // before anything is set.
    for (const char* allowed : {"Caption", "Hint", "Text", "Title"})
        if (name.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A declared, writable QString property of that name (case ignored), e.g. a button's "text"
// or a component's own "Caption".
bool SetDeclaredString(QObject* obj, const QString& name, const QString& value) {
    const QMetaObject* meta = obj->metaObject();
    // The first property whose name matches decides: a wrong type or a read-only property returns
    // false so that the caller's fallback runs. For example a button's declared "text" takes the
    // attribute "Text".
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (QString::fromLatin1(prop.name()).compare(name, Qt::CaseInsensitive) != 0) continue;
        if (prop.metaType().id() != QMetaType::QString || !prop.isWritable()) return false;
        return prop.write(obj, value);
    }
    return false;
}

void SetCaption(QObject* obj, const QString& value) {
    // QAction is tried first because it is not a widget. Specific widget classes come before the
    // generic window case, and widgets matching no case keep their text.
    if (auto* action = qobject_cast<QAction*>(obj)) return action->setText(value);
    if (auto* button = qobject_cast<QAbstractButton*>(obj)) return button->setText(value);
    if (auto* label = qobject_cast<QLabel*>(obj)) return label->setText(value);
    if (auto* box = qobject_cast<QGroupBox*>(obj)) return box->setTitle(value);
    if (auto* menu = qobject_cast<QMenu*>(obj)) return menu->setTitle(value);
    if (auto* dock = qobject_cast<QDockWidget*>(obj)) return dock->setWindowTitle(value);
    auto* widget = qobject_cast<QWidget*>(obj);
    if (!widget) return;
    if (widget->isWindow()) return widget->setWindowTitle(value);
    // A tab page: the caption is its tab's text.
    if (auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget()))
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
            if (const int index = tabs->indexOf(widget); index >= 0) tabs->setTabText(index, value);
}

// Step "a": one attribute onto one object; anything that is not a text property is ignored.
void ApplyAttribute(QObject* obj, const QString& name, const QString& value) {
    // A declared property wins. Without one, only Caption and Hint have fallbacks, so "Text" or
    // "Title" on an object without such a property is dropped.
    if (!IsTextProperty(name)) return;
    if (SetDeclaredString(obj, name, value)) return;
    if (name.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0) {
        SetCaption(obj, value);
    } else if (name.compare(QLatin1String("Hint"), Qt::CaseInsensitive) == 0) {
        if (auto* action = qobject_cast<QAction*>(obj))
            action->setToolTip(value);
        else if (auto* widget = qobject_cast<QWidget*>(obj))
            widget->setToolTip(value);
    }
}

void ApplyAttributes(QObject* obj, const TxmlTEG& tag) {
    const TXmlParamList& params = tag.Params();
    for (int i = 0; i < params.Count(); ++i)
        ApplyAttribute(obj, FromUtf8(params.GetItem(i)->Name()), FromUtf8(params.GetItem(i)->Value()));
}

// A string list as the document sees it: entries are replaced, never added or removed.
struct TStringListAccess {
    std::function<QStringList()> Get;
    std::function<void(const QStringList&)> Set;
};

// A collection: items addressed by index, each taking text attributes.
struct TCollectionAccess {
    int Count = 0;
    std::function<void(int index, const QString& name, const QString& value)> Apply;
};

// A list of texts addressed by index (combo items, tab texts, ...).
template <typename CountF, typename GetF, typename SetF>
TStringListAccess IndexedTexts(CountF count, GetF get, SetF set) {
    // count() is called on every loop pass. Set writes only as many entries as both the given list
    // and the current count allow, so items are never added.
    return TStringListAccess{[=] {
                                 QStringList l;
                                 for (int i = 0; i < count(); ++i)
                                     l.append(get(i));
                                 return l;
                             },
                             [=](const QStringList& l) {
                                 for (int i = 0; i < l.size() && i < count(); ++i)
                                     set(i, l[i]);
                             }};
}

// Memo lines: the whole text split at line breaks.
template <typename Edit> TStringListAccess EditLines(Edit* edit) {
    // Get splits at '\n' and Set joins with '\n', so a read followed by a write keeps the number
    // of lines.
    return TStringListAccess{[edit] { return edit->toPlainText().split('\n'); },
                             [edit](const QStringList& l) { edit->setPlainText(l.join('\n')); }};
}

std::optional<TStringListAccess> StringListProperty(QObject* obj, const std::string& name) {
    // Tag names are compared here with their case, unlike attribute names.
    if (name == "Items") {
        if (auto* combo = qobject_cast<QComboBox*>(obj))
            return IndexedTexts([combo] { return combo->count(); },
                                [combo](int i) { return combo->itemText(i); },
                                [combo](int i, const QString& t) { combo->setItemText(i, t); });
        if (auto* list = qobject_cast<QListWidget*>(obj))
            return IndexedTexts([list] { return list->count(); },
                                [list](int i) { return list->item(i)->text(); },
                                [list](int i, const QString& t) { list->item(i)->setText(t); });
    }
    if (name == "Lines") {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(obj)) return EditLines(edit);
        if (auto* edit = qobject_cast<QTextEdit*>(obj)) return EditLines(edit);
    }
    if (name == "Tabs") {
        QTabBar* bar = qobject_cast<QTabBar*>(obj);
        // For a tab widget, its own tab bar stands in.
        if (auto* tabs = qobject_cast<QTabWidget*>(obj)) bar = tabs->tabBar();
        if (bar)
            return IndexedTexts([bar] { return bar->count(); }, [bar](int i) { return bar->tabText(i); },
                                [bar](int i, const QString& t) { bar->setTabText(i, t); });
    }
    // A component's own string-list property (a report memo's "Memo", ...).
    const QMetaObject* meta = obj->metaObject();
    // Any other writable QStringList property, found by its exact name, serves as the fallback.
    const int index = meta->indexOfProperty(name.c_str());
    if (index >= 0) {
        const QMetaProperty prop = meta->property(index);
        if (prop.metaType().id() == QMetaType::QStringList && prop.isWritable())
            return TStringListAccess{[obj, prop] { return prop.read(obj).toStringList(); },
                                     [obj, prop](const QStringList& l) { prop.write(obj, l); }};
    }
    return std::nullopt;
}

std::optional<TCollectionAccess> CollectionProperty(QObject* obj, const std::string& name) {
    if (name == "Panels") {
        if (auto* bar = qobject_cast<QStatusBar*>(obj)) {
            // The panels are the status bar's direct QLabel children in child order, captured when
            // the access is built.
            const QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
            return TCollectionAccess{
                static_cast<int>(panels.size()),
                [panels](int i, const QString& n, const QString& v) { ApplyAttribute(panels[i], n, v); }};
        }
    }
    if (name == "Columns") {
        if (auto* view = qobject_cast<QAbstractItemView*>(obj); view && view->model()) {
            QAbstractItemModel* model = view->model();
            return TCollectionAccess{model->columnCount(),
                                     [model](int i, const QString& n, const QString& v) {
                                         // Only a "Caption" attribute sets a column's horizontal
                                         // header; other attributes are ignored.
                                         if (n.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0)
                                             model->setHeaderData(i, Qt::Horizontal, v);
                                     }};
        }
    }
    return std::nullopt;
}

QObject* ObjectProperty(QObject* obj, const std::string& name) {
    const QMetaObject* meta = obj->metaObject();
    const int index = meta->indexOfProperty(name.c_str());
    if (index < 0) return nullptr;
    const QMetaProperty prop = meta->property(index);
    // Only properties whose type is a pointer to a QObject count; a null value returns null, so
    // nothing is entered.
    if (!(prop.metaType().flags() & QMetaType::PointerToQObject)) return nullptr;
    return prop.read(obj).value<QObject*>();
}

void LoadLangObj(QObject* obj, const TxmlTEG& tag);

// A child tag that names no held component names a property of the object.
void LoadLangProperty(QObject* obj, const TxmlTEG& tag) {
    // A string list is tried first, then a collection, then an object property; a tag matching
    // none of them is ignored.
    if (auto list = StringListProperty(obj, tag.Name())) {
        const TXmlParam* text = tag.Params().SearchByName("Text");
        if (!text) return;
        const QStringList lines = TextLines(text->Value());
        QStringList entries = list->Get();
        // Only the first min(entries, lines) entries are replaced. For example a combo with 3
        // items and a 5-line text changes 3 items, and a 2-line text leaves the third item as it
        // was.
        const qsizetype n = std::min(entries.size(), lines.size());
        for (qsizetype i = 0; i < n; ++i)
            entries[i] = lines[i];
        list->Set(entries);
        return;
    }
    if (auto collection = CollectionProperty(obj, tag.Name())) {
        const TxmlTEGList& items = tag.SubTEGs();
        for (int i = 0; i < items.Count(); ++i) {
            const TxmlTEG& item = *items.GetItem(i);
            // The first four characters of an item tag's name are skipped and the rest must be a
            // decimal index. Names of four characters or fewer, non-numbers and out-of-range
            // indices are skipped.
            const auto index = item.Name().size() > 4 ? DecimalNumber(std::string_view(item.Name()).substr(4))
                                                      : std::nullopt;
            if (!index || *index < 0 || *index >= collection->Count) continue;
            for (int p = 0; p < item.Params().Count(); ++p)
                collection->Apply(*index, FromUtf8(item.Params().GetItem(p)->Name()),
                                  FromUtf8(item.Params().GetItem(p)->Value()));
        }
        return;
    }
    // An object property is entered without matching held objects, so its child tags can only name
    // further properties.
    if (QObject* sub = ObjectProperty(obj, tag.Name())) LoadLangObj(sub, tag);
}

// Any other object: its attributes, then children naming its object properties.
void LoadLangObj(QObject* obj, const TxmlTEG& tag) {
    ApplyAttributes(obj, tag);
    for (int i = 0; i < tag.SubTEGs().Count(); ++i)
        LoadLangProperty(obj, *tag.SubTEGs().GetItem(i));
}

// Objects a component holds, in creation order, without entering other windows (dialogs
// parented to a form are localized from their own tags); menus belong to their form.
void CollectHeld(QObject* obj, std::vector<QPointer<QObject>>& out) {
    for (QObject* child : obj->children()) {
        // A window that is not a menu is skipped together with all its children.
        if (auto* widget = qobject_cast<QWidget*>(child);
            widget && widget->isWindow() && !qobject_cast<QMenu*>(widget))
            continue;
        // QPointer lets a held object deleted during loading show up as null.
        out.emplace_back(child);
        CollectHeld(child, out);
    }
}

void LoadLang(QObject* component, const TxmlTEG& tag) {
    ApplyAttributes(component, tag);
    // Setting a text may replace a widget's internal children, so held objects are guarded.
    std::vector<QPointer<QObject>> held;
    CollectHeld(component, held);
    for (int i = 0; i < tag.SubTEGs().Count(); ++i) {
        const TxmlTEG& child = *tag.SubTEGs().GetItem(i);
        const QString name = FromUtf8(child.Name());
        bool matched = false;
        // Every held object whose validated name matches takes the tag, not just the first; for
        // example "Btn_1" and "Btn_2" both take a tag named "Btn".
        for (const QPointer<QObject>& obj : held)
            if (obj && !obj->objectName().isEmpty() && TLocl::ValidateName(obj->objectName()) == name) {
                matched = true;
                LoadLang(obj, child);
            }
        if (!matched) LoadLangProperty(component, child);
    }
}

} // namespace

// ---------------------------------------------------------------- Qt's own texts

namespace {

QString& QtTranslationsFolderSetting() {
    // Empty means Qt's own translations path.
    static QString folder;
    return folder;
}

// Qt's catalogue for the language of the localizer's document; a localizer without a
// document runs on the built-in Russian texts. English, any other language and no
// localizer at all leave Qt in its own English.
QString QtCatalogueOf(TLocl* aLocl) {
    if (!aLocl) return {};
    TXmlObject* xml = aLocl->LangXml();
    if (!xml) return QStringLiteral("qtbase_ru");
    const TxmlTEG* lang = xml->TEGs().SearchByName("Lang");
    // The Code attribute of the "Lang" tag is compared ignoring case.
    const QString code = lang ? FromUtf8(lang->ParamByName("Code")) : QString();
    if (code.compare(QLatin1String("Russian"), Qt::CaseInsensitive) == 0) return QStringLiteral("qtbase_ru");
    if (code.compare(QLatin1String("Ukrainian"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("qtbase_uk");
    return {};
}

// The texts of Qt's own dialogs (file, print, button boxes), which the documents cannot
// reach, in the language of the global localizer. Texts the program sets itself still win.
void FollowWithQtTexts(TLocl* aLocl) {
    static QPointer<QTranslator> installed; // owned by the application object
    QCoreApplication* app = QCoreApplication::instance();
    const QString catalogue = app ? QtCatalogueOf(aLocl) : QString();
    // The installed translator's object name records its catalogue, so an unchanged language does
    // nothing. With no application object the catalogue is empty, which only removes a translator
    // that is installed.
    if ((installed ? installed->objectName() : QString()) == catalogue) return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (catalogue.isEmpty()) return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(catalogue);
    const QString& folder = QtTranslationsFolderSetting();
    if (!translator->load(catalogue,
                          folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder)) {
        // Without Qt's catalogue its dialogs simply stay in English.
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace

// ---------------------------------------------------------------- TLocl

TxmlTEG* TLocl::GetLangTeg() {
    // Creates the document and a default English "Lang" tag on demand.
    if (!fXML) fXML = std::make_unique<TXmlObject>();
    TxmlTEG* lang = fXML->TEGs().SearchByName("Lang");
    if (!lang) {
        lang = fXML->TEGs().AddTEG("Lang");
        lang->AddParam("Code", "English");
        lang->AddParam("Description", "English");
    }
    return lang;
}

void TLocl::SetConstList(TConstList* Value) {
    fConstList = Value;
    if (!fConstList) return;
    // The ResourceStrings children are rebuilt from the list as tags "RS<row>" with a Value. Empty
    // rows are left out, so a later DoUpdateStrings leaves those rows unchanged. A null list is
    // only stored.
    TxmlTEG* strings = GetLangTeg()->SubTEGs().SearchByName("ResourceStrings", true);
    strings->SubTEGs().Clear();
    for (int row = 0; row < fConstList->Count(); ++row) {
        const QString& text = fConstList->GetItems(row);
        if (!text.isEmpty())
            strings->SubTEGs().AddTEG("RS" + std::to_string(row))->AddParam("Value", text.toStdString());
    }
}

void TLocl::SetLangXml(std::unique_ptr<TXmlObject> Value) {
    // The document is stored before the strings are updated, and a null document is accepted
    // because DoUpdateStrings then returns early. When no const list is set, DoUpdateStrings
    // throws and Qt's texts are not followed.
    fXML = std::move(Value);
    DoUpdateStrings();
    // The program's language changes here or when a localizer becomes the global one.
    if (this == Locl()) FollowWithQtTexts(this);
}

void TLocl::DoUpdateStrings() {
    if (!fConstList) throw EKestrovaError("ConstList not assigned");
    if (!fXML) return;
    TxmlTEG* strings = GetLangTeg()->SubTEGs().SearchByName("ResourceStrings");
    if (!strings) return;
    for (int i = 0; i < strings->SubTEGs().Count(); ++i) {
        const TxmlTEG& row = *strings->SubTEGs().GetItem(i);
        // For example "RS12" gives row 12, while "RS" alone or "RSx" is skipped.
        const auto index =
            row.Name().size() > 2 ? DecimalNumber(std::string_view(row.Name()).substr(2)) : std::nullopt;
        // Negative rows and rows beyond the bound are skipped alike.
        if (!index || *index < 0 || *index > TConstList::cMaxRow) continue;
        fConstList->SetItems(*index, FromUtf8(row.ParamByName("Value")));
    }
}

void TLocl::DoTranslate() {
    if (fOnTranslate) fOnTranslate();
}

void TLocl::Localization(QObject* aComponent) {
    // The modified flag is cleared even for a null component.
    fIsModified = false;
    if (!aComponent) return;
    const TxmlTEG* tag =
        GetLangTeg()->SubTEGs().SearchByName(ValidateName(aComponent->objectName()).toStdString());
    if (tag) LoadLang(aComponent, *tag);
}

QString TLocl::ValidateName(const QString& name) {
    // Strips an underscore followed by trailing digits. For example "Edit_12" gives "Edit" and
    // "_5" gives "". "Edit12" (no underscore), "Edit_" (no digits) and "12" (nothing before the
    // digits) stay as they are.
    qsizetype i = name.size();
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i;
    if (i < name.size() && i > 0 && name[i - 1] == '_') return name.left(i - 1);
    return name;
}

// ---------------------------------------------------------------- global localizer

namespace {
std::unique_ptr<TLocl>& GlobalLocl() {
    static std::unique_ptr<TLocl> locl;
    return locl;
}
} // namespace

TLocl* Locl() {
    // Null until SetLocl stores a localizer.
    return GlobalLocl().get();
}

void SetLocl(std::unique_ptr<TLocl> aLocl) {
    // Replacing the localizer destroys the previous one. Passing null yields an empty catalogue,
    // which removes the installed translator and returns Qt's dialogs to English.
    GlobalLocl() = std::move(aLocl);
    FollowWithQtTexts(GlobalLocl().get());
}

void SetQtTranslationsFolder(const QString& aFolder) {
    // Takes effect only at the next change of catalogue, because FollowWithQtTexts returns early
    // while the catalogue is unchanged.
    QtTranslationsFolderSetting() = aFolder;
}

} // namespace kestrova
