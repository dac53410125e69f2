#pragma once
// The archive manager: the archive folder definitions as a numbered list, with commands to
// choose the folder the archive window shows and to add, change and remove folders. Every
// change is saved to the settings at once. Also the folder choice both folder dialogs use,
// and the add, change and remove steps they share.

#include <QDialog>
#include <QString>

#include <optional>

class QAction;
class QStatusBar;
class QToolBar;
class QTreeWidget;

namespace kestrova {

class TkvArchiveDefList;

// A folder chosen by the user from aStart, with a trailing delimiter; empty when cancelled.
QString SelDir(QWidget* aParent, const QString& aStart);

// The list edits of both folder dialogs; each returns the row to select afterwards (-1 for
// none), or nothing when nothing changed. The list is saved to the settings after a change.
// A new folder from an empty start, created when missing, appended with an empty title.
std::optional<int> NewArchiveDef(QWidget* aParent, TkvArchiveDefList& aList);
// The folder of row aIndex chosen again (created when missing); its title becomes empty.
std::optional<int> EditArchiveDef(QWidget* aParent, TkvArchiveDefList& aList, int aIndex);
// Row aIndex removed after the user confirms; the same row, or the last, is selected next.
std::optional<int> DeleteArchiveDef(TkvArchiveDefList& aList, int aIndex);

class TArchiveSelectForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int cHelpContext = 8300;

    explicit TArchiveSelectForm(TkvArchiveDefList& aList, QWidget* aParent = nullptr);

    QTreeWidget* ArchiveListView() const { return fArchiveListView; }
    QAction* actArchSel() const { return factArchSel; }
    QAction* actClose() const { return factClose; }
    QAction* actArchNew() const { return factArchNew; }
    QAction* actArchEdit() const { return factArchEdit; }
    QAction* actArchDel() const { return factArchDel; }
    int SelIndex() const { return fSelIndex; }

    void actArchSelExecute();
    void actArchNewExecute();
    void actArchEditExecute();
    void actArchDelExecute();
    void actRefreshExecute();
    void actHelpExecute();

protected:
    void showEvent(QShowEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void FillList();
    // Selects the row an edit returned and refills; nothing when the edit changed nothing.
    void AfterEdit(std::optional<int> aRow);
    void ListSelectionChange();
    int FocusedRow() const;

    TkvArchiveDefList& fList;
    int fSelIndex = -1;
    QStatusBar* fStatusBar = nullptr;
    QToolBar* fToolBar = nullptr;
    QTreeWidget* fArchiveListView = nullptr;
    QAction* factArchSel = nullptr;
    QAction* factClose = nullptr;
    QAction* factArchNew = nullptr;
    QAction* factArchEdit = nullptr;
    QAction* factArchDel = nullptr;
};

} // namespace kestrova
