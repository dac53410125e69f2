#pragma once
// What the patient and doctor lists share: the list of two columns, its sort and header
// arrows, the tool bar (select, clear, add, edit, delete) with the list's pop-up menu, the
// filter box with its grey prompt, and the refill that keeps the chosen row selected.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QEvent;
class QFormLayout;
class QHeaderView;
class QLineEdit;
class QMenu;
class QToolBar;
class QTreeWidget;

namespace kestrova {

QString StdText(const std::string& aText);
// A click on a column header: the sorted column's order toggles, another column sorts
// ascending; the header shows the arrow.
void ClickSortColumn(QHeaderView& aHeader, int aColumn, int& aSortedColumn, bool& aAscending);
// The filter box's grey prompt (text row 39): shown, and cleared on entering, shown again
// on leaving the box empty; aPrompt says whether the box shows it.
void ShowFilterPrompt(QLineEdit& aEdit, bool& aPrompt);
void FilterPromptEvent(QLineEdit& aEdit, const QEvent& aEvent, bool& aPrompt);
// The apply (default) and close buttons of an edit dialog; apply closes it with OK when
// aApply returns true.
void AddApplyCloseButtons(QDialog& aDialog, QFormLayout& aForm, std::function<bool()> aApply);

class TDirectoryListForm : public QDialog {
    Q_OBJECT
public:
    // The chosen row's id; -1 when the selection was cleared. Set before showing.
    std::int64_t fSelected = 0;

    void FillTable();
    void ListViewColumnClick(int aColumn);
    void SelectActionExecute();
    void ClearActionExecute();
    void AddActionExecute();
    void EditActionExecute();
    void DeleteActionExecute();

    QTreeWidget* ListView() const { return fListView; }
    QLineEdit* FilterEdit() const { return fFilterEdit; }
    bool FilterShowsPrompt() const { return fFilterPrompt; }
    QAction* Action(const QString& aName) const;
    int SortedColumn() const { return fSortedColumn; }
    bool Ascending() const { return fAscending; }
    // The filter text, empty while the box shows its prompt.
    QString FilterText() const;

protected:
    TDirectoryListForm(const char* aName, const QString& aTitle, const QStringList& aCaptions,
                       const int (&aWidths)[2], bool aFilter, QWidget* aParent);
    // Loads the rows matching the filter, sorts them by the column and gives their count.
    virtual int LoadRows(const QString& aFilter, int aColumn, bool aAscending) = 0;
    virtual std::int64_t RowId(int aRow) const = 0;
    virtual QStringList RowTexts(int aRow) const = 0;
    virtual QString RowName(int aRow) const = 0;
    // The chosen row was selected: keep what the caller reads besides fSelected.
    virtual void RowChosen(int aRow) { (void)aRow; }
    // The edit dialog; an id of 0 adds a row. True on OK, with the new id in aId.
    virtual bool EditRow(std::int64_t& aId) = 0;
    virtual void DeleteRow(std::int64_t aId) = 0;

    void showEvent(QShowEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    int SelectedRow() const;
    // Runs a database step; its error is shown instead of leaving the slot.
    void Guarded(const std::function<void()>& aStep);
    void UpdateActions();
    void SetFilterPrompt();

    bool fLock = false;
    int fSortedColumn = 0;
    bool fAscending = false;
    bool fFilterPrompt = false;
    QTreeWidget* fListView = nullptr;
    QToolBar* fToolBar = nullptr;
    QLineEdit* fFilterEdit = nullptr;
    QMenu* fPopupMenu = nullptr;
    QList<QAction*> fActions;
};

} // namespace kestrova
