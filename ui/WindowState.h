#pragma once
// Window geometry and list column widths kept in a section of an INI file that the caller
// names ("ECGFuncTestForm", "ArchiveForm", "BottomPanel", "InvList").

#include <QString>

#include <filesystem>

class QAbstractItemView;
class QWidget;

namespace kestrova {

// Dimensions SaveState and LoadState handle.
enum TStateFlag : int { sfWidth = 1, sfHeight = 2, sfLeft = 4, sfTop = 8 };

// "Width", "Height", "Left", "Top" of the restored (normal) geometry, so a maximized or
// minimized window saves the rectangle it returns to; "State" 0 normal, 1 minimized,
// 2 maximized. False when the file could not be written.
bool SaveWindowState(const QWidget* form, const std::filesystem::path& fileName, const QString& section);
// State 2 maximizes without touching the size; otherwise the geometry is read (each key
// defaulting to the current value) and state 1 shows the window minimized.
void LoadWindowState(QWidget* form, const std::filesystem::path& fileName, const QString& section);

bool SaveState(const QWidget* panel, const std::filesystem::path& fileName, const QString& section,
               int flags);
void LoadState(QWidget* panel, const std::filesystem::path& fileName, const QString& section, int flags);

// "Column0", "Column1", ...: the width of every column of a list.
bool SaveListView(const QAbstractItemView* listView, const std::filesystem::path& fileName,
                  const QString& section);
// -1 sizes a column to its contents and -2 to its caption; other values below 0 are ignored.
void LoadListView(QAbstractItemView* listView, const std::filesystem::path& fileName, const QString& section);
// Widens every column that is narrower than its caption, so that the caption shows whole.
void FitColumnsToCaptions(QAbstractItemView* listView);

} // namespace kestrova
