/*
 * Stores a widget's rectangle, its minimized or maximized state and the column widths of tree and
 * table views as integer keys in one named section of an INI file, through TIniFile. Saves open
 * the file anew and go on writing after a failed key, returning false if any failed; loads read
 * each missing key as the widget's current value.
 */
#include "ui/WindowState.h"

#include "platform/settings/IniFile.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

namespace kestrova {

namespace {

// Only tree and table views have a column header here; any other view gives null, and the column
// routines then do nothing (SaveListView returns false).
QHeaderView* ColumnHeader(const QAbstractItemView* view) {
    if (auto* tree = qobject_cast<const QTreeView*>(view)) return tree->header();
    if (auto* table = qobject_cast<const QTableView*>(view)) return table->horizontalHeader();
    return nullptr;
}

int StateOf(const QWidget* form) {
    if (form->windowState() & Qt::WindowMinimized) return 1;
    if (form->windowState() & Qt::WindowMaximized) return 2;
    return 0;
}

} // namespace

bool SaveWindowState(const QWidget* form, const std::filesystem::path& fileName, const QString& section) {
    TIniFile ini(fileName);
    const QRect r = StateOf(form) == 0 ? form->geometry() : form->normalGeometry();
    // Each write comes before the && so a failed key does not skip the keys after it; ok stays
    // false once any write fails.
    bool ok = ini.WriteInteger(section, "Width", r.width());
    ok = ini.WriteInteger(section, "Height", r.height()) && ok;
    ok = ini.WriteInteger(section, "Left", r.left()) && ok;
    ok = ini.WriteInteger(section, "Top", r.top()) && ok;
    return ini.WriteInteger(section, "State", StateOf(form)) && ok;
}

void LoadWindowState(QWidget* form, const std::filesystem::path& fileName, const QString& section) {
    const TIniFile ini(fileName);
    const int state = ini.ReadInteger(section, "State", 0);
    if (state != 2) {
        const QRect r = form->geometry();
        const int width = ini.ReadInteger(section, "Width", r.width());
        const int height = ini.ReadInteger(section, "Height", r.height());
        // Without a saved place a window that was never placed is left to the window manager:
        // the position of a window not yet shown is 0,0, which puts its title bar off the screen.
        const bool saved =
            !ini.ReadString(section, "Left", {}).isEmpty() || !ini.ReadString(section, "Top", {}).isEmpty();
        // A child widget, or a window the program has already moved (WA_Moved), takes a position
        // even without saved keys; the missing ones default to its current left and top.
        if (saved || !form->isWindow() || form->testAttribute(Qt::WA_Moved))
            form->setGeometry(ini.ReadInteger(section, "Left", r.left()),
                              ini.ReadInteger(section, "Top", r.top()), width, height);
        else
            form->resize(width, height);
    }
    // The window is shown before it is minimized; state 0, or any value other than 1 and 2, leaves
    // the window state as it is.
    if (state == 1) {
        form->show();
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
    } else if (state == 2) {
        // Minimized is cleared so that a window which was minimized comes back maximized; its
        // saved geometry is not read in this case.
        form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }
}

bool SaveState(const QWidget* panel, const std::filesystem::path& fileName, const QString& section,
               int flags) {
    TIniFile ini(fileName);
    bool ok = true;
    // Only dimensions whose TStateFlag bit is set are written; flags 0 writes nothing and returns
    // true. x() and y() are relative to the parent of a child widget.
    if (flags & sfWidth) ok = ini.WriteInteger(section, "Width", panel->width()) && ok;
    if (flags & sfHeight) ok = ini.WriteInteger(section, "Height", panel->height()) && ok;
    if (flags & sfLeft) ok = ini.WriteInteger(section, "Left", panel->x()) && ok;
    if (flags & sfTop) ok = ini.WriteInteger(section, "Top", panel->y()) && ok;
    return ok;
}

void LoadState(QWidget* panel, const std::filesystem::path& fileName, const QString& section, int flags) {
    const TIniFile ini(fileName);
    QRect r = panel->geometry();
    // The rectangle is moved before it is sized, so Width and Height shift the right and bottom
    // edges: Left 10 with Width 300 gives a right edge at 309.
    if (flags & sfLeft) r.moveLeft(ini.ReadInteger(section, "Left", r.left()));
    if (flags & sfTop) r.moveTop(ini.ReadInteger(section, "Top", r.top()));
    if (flags & sfWidth) r.setWidth(ini.ReadInteger(section, "Width", r.width()));
    if (flags & sfHeight) r.setHeight(ini.ReadInteger(section, "Height", r.height()));
    panel->setGeometry(r);
}

bool SaveListView(const QAbstractItemView* listView, const std::filesystem::path& fileName,
                  const QString& section) {
    const QHeaderView* header = ColumnHeader(listView);
    if (!header) return false;
    TIniFile ini(fileName);
    bool ok = true;
    for (int i = 0; i < header->count(); ++i)
        ok = ini.WriteInteger(section, "Column" + QString::number(i), header->sectionSize(i)) && ok;
    return ok;
}

void LoadListView(QAbstractItemView* listView, const std::filesystem::path& fileName,
                  const QString& section) {
    QHeaderView* header = ColumnHeader(listView);
    if (!header) return;
    const TIniFile ini(fileName);
    for (int i = 0; i < header->count(); ++i) {
        // A missing key defaults to the current width, so the first branch below puts it back
        // unchanged.
        const int width = ini.ReadInteger(section, "Column" + QString::number(i), header->sectionSize(i));
        if (width >= 0)
            header->resizeSection(i, width);
        else if (width == -1)
            header->resizeSection(i, std::max(listView->sizeHintForColumn(i), header->sectionSizeHint(i)));
        else if (width == -2)
            header->resizeSection(i, header->sectionSizeHint(i));
    }
}

void FitColumnsToCaptions(QAbstractItemView* listView) {
    QHeaderView* header = ColumnHeader(listView);
    if (!header) return;
    for (int i = 0; i < header->count(); ++i)
        if (header->sectionSize(i) < header->sectionSizeHint(i))
            header->resizeSection(i, header->sectionSizeHint(i));
}

} // namespace kestrova
