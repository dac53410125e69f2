#pragma once
// Texts of Qt's own dialogs as Qt gives them now, for the tests of the language switch.

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>

namespace kestrova::test {

// Qt's Russian and Ukrainian translations (package qt6-translations-l10n) are installed.
inline bool QtCataloguesInstalled() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return QFile::exists(folder + "/qtbase_ru.qm") && QFile::exists(folder + "/qtbase_uk.qm");
}

// The caption Qt gives a button box's Cancel button (file and print dialogs use the same).
inline QString QtCancelText() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

} // namespace kestrova::test
