/*
 * A base dialog for two-column directory lists, plus helpers shared with the edit dialogs. The
 * dialog builds its tool bar actions, list view, pop-up menu and an optional filter box, and
 * leaves the rows to a subclass through LoadRows, RowId, RowTexts, RowName, EditRow and DeleteRow.
 * Each refill (on show, sort, filter change, add, edit and delete) reloads the rows from the
 * subclass. It then rebuilds the view and selects the row whose id equals fSelected. Choosing a
 * row or clearing the choice writes fSelected and closes the dialog with accept, so the caller
 * reads fSelected afterwards.
 */
#include "app/DirectoryList.h"

#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"
#include "ui/zuSigControls.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

// The size is passed explicitly, so the whole byte range is converted and embedded zero bytes are
// not treated as an end.
QString StdText(const std::string& aText) {
    return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// Example: column 1 sorted ascending; clicking 1 again makes it descending, while clicking 0 makes
// 0 the sorted column, ascending.
void ClickSortColumn(QHeaderView& aHeader, int aColumn, int& aSortedColumn, bool& aAscending) {
    if (aColumn == aSortedColumn) {
        aAscending = !aAscending;
    } else {
        aSortedColumn = aColumn;
        aAscending = true;
    }
    aHeader.setSortIndicatorShown(true);
    aHeader.setSortIndicator(aSortedColumn, aAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Signals are blocked so that putting the prompt into the box does not emit textChanged and start
// a refill with the prompt as filter; the text takes the palette's disabled colour to look grey.
void ShowFilterPrompt(QLineEdit& aEdit, bool& aPrompt) {
    const QSignalBlocker block(&aEdit);
    aPrompt = true;
    aEdit.setText(ConstList().GetItems(39));
    QPalette palette = aEdit.palette();
    palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
    aEdit.setPalette(palette);
}

// Entering the box removes the prompt and restores the default palette, again without emitting
// textChanged; leaving it with no text puts the prompt back.
void FilterPromptEvent(QLineEdit& aEdit, const QEvent& aEvent, bool& aPrompt) {
    if (aEvent.type() == QEvent::FocusIn && aPrompt) {
        const QSignalBlocker block(&aEdit);
        aPrompt = false;
        aEdit.clear();
        aEdit.setPalette(QPalette());
    } else if (aEvent.type() == QEvent::FocusOut && aEdit.text().isEmpty()) {
        ShowFilterPrompt(aEdit, aPrompt);
    }
}

// The apply handler turns an exception from aApply into an error message, so a false result or a
// failure keeps the dialog open; only true accepts it.
void AddApplyCloseButtons(QDialog& aDialog, QFormLayout& aForm, std::function<bool()> aApply) {
    auto* buttons = new QDialogButtonBox(&aDialog);
    QPushButton* apply = buttons->addButton(QStringLiteral("Применить"), QDialogButtonBox::AcceptRole);
    apply->setObjectName(QStringLiteral("ApplyButton"));
    apply->setDefault(true);
    QPushButton* close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CloseButton"));
    QObject::connect(apply, &QPushButton::clicked, &aDialog, [&aDialog, apply = std::move(aApply)] {
        try {
            if (apply()) aDialog.accept();
        } catch (const std::exception& e) {
            MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
        }
    });
    QObject::connect(close, &QPushButton::clicked, &aDialog, &QDialog::reject);
    aForm.addRow(buttons);
}

// Each entry of the command table becomes a QAction whose object name is the key later used by
// Action, UpdateActions and the pop-up menu.
TDirectoryListForm::TDirectoryListForm(const char* aName, const QString& aTitle, const QStringList& aCaptions,
                                       const int (&aWidths)[2], bool aFilter, QWidget* aParent)
    : QDialog(aParent) {
    setObjectName(QString::fromLatin1(aName));
    setWindowTitle(aTitle);
    resize(520, 420);
    auto* layout = new QVBoxLayout(this);
    fToolBar = new QToolBar(this);
    fToolBar->setObjectName(QStringLiteral("ToolBar"));
    const QStyle& s = *style();
    const struct {
        const char* Name;
        const char* Caption;
        QStyle::StandardPixmap Icon;
        void (TDirectoryListForm::*Run)();
    } commands[] = {
        {"SelectAction", "Выбрать", QStyle::SP_DialogApplyButton, &TDirectoryListForm::SelectActionExecute},
        {"ClearAction", "Очистить выбор", QStyle::SP_DialogResetButton,
         &TDirectoryListForm::ClearActionExecute},
        {"AddAction", "Добавить", QStyle::SP_FileIcon, &TDirectoryListForm::AddActionExecute},
        {"EditAction", "Изменить", QStyle::SP_FileDialogDetailedView, &TDirectoryListForm::EditActionExecute},
        {"DeleteAction", "Удалить", QStyle::SP_TrashIcon, &TDirectoryListForm::DeleteActionExecute}};
    for (const auto& c : commands) {
        auto* action = new QAction(s.standardIcon(c.Icon), QString::fromUtf8(c.Caption), this);
        action->setObjectName(QString::fromLatin1(c.Name));
        connect(action, &QAction::triggered, this, [this, run = c.Run] { (this->*run)(); });
        fActions.append(action);
        fToolBar->addAction(action);
    }
    fFilterEdit = new QLineEdit(this);
    fFilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    // The filter box is always created but is only visible when aFilter is set, so FilterEdit
    // never returns null.
    fToolBar->addWidget(fFilterEdit)->setVisible(aFilter);
    layout->addWidget(fToolBar);

    fListView = new QTreeWidget(this);
    fListView->setObjectName(QStringLiteral("ListView"));
    fListView->setRootIsDecorated(false);
    fListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fListView->setSelectionMode(QAbstractItemView::SingleSelection);
    fListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fListView->setHeaderLabels(aCaptions);
    fListView->setColumnWidth(0, aWidths[0]);
    fListView->setColumnWidth(1, aWidths[1]);
    fListView->header()->setSectionsClickable(true);
    fListView->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(fListView);
    // The pop-up menu holds the same edit and delete action objects as the tool bar, so enabling
    // or disabling them affects both places.
    fPopupMenu = new QMenu(this);
    fPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    fPopupMenu->addAction(Action(QStringLiteral("EditAction")));
    fPopupMenu->addAction(Action(QStringLiteral("DeleteAction")));
    connect(fListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& aAt) { fPopupMenu->popup(fListView->viewport()->mapToGlobal(aAt)); });
    connect(fListView->header(), &QHeaderView::sectionClicked, this,
            [this](int aColumn) { ListViewColumnClick(aColumn); });
    connect(fListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(fListView, &QTreeWidget::itemDoubleClicked, this, [this] { SelectActionExecute(); });
    // The prompt handling and the refill on typing are wired only for lists with a filter; a
    // refill is skipped while the box shows its prompt.
    if (aFilter) {
        fFilterEdit->installEventFilter(this);
        connect(fFilterEdit, &QLineEdit::textChanged, this, [this] {
            if (!fFilterPrompt) FillTable();
        });
    }
    LocalizeForm(this);
    if (aFilter) SetFilterPrompt();
    UpdateActions();
}

// A linear search by object name; an unknown name gives nullptr.
QAction* TDirectoryListForm::Action(const QString& aName) const {
    for (QAction* action : fActions)
        if (action->objectName() == aName) return action;
    return nullptr;
}

QString TDirectoryListForm::FilterText() const {
    return fFilterPrompt ? QString() : fFilterEdit->text();
}

void TDirectoryListForm::SetFilterPrompt() {
    ShowFilterPrompt(*fFilterEdit, fFilterPrompt);
}

// The filter only watches the box's focus changes and never consumes an event; the base class
// still decides.
bool TDirectoryListForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == fFilterEdit) FilterPromptEvent(*fFilterEdit, *aEvent, fFilterPrompt);
    return QDialog::eventFilter(aWatched, aEvent);
}

// The table is filled on every show, so a dialog shown again reloads its rows.
void TDirectoryListForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    FillTable();
}

// fLock stops a refill that is started while another one runs. Guarded turns a std::exception into
// a message, so the flag is cleared on those errors too.
void TDirectoryListForm::FillTable() {
    if (fLock) return;
    fLock = true;
    Guarded([this] {
        const int count = LoadRows(FilterText(), fSortedColumn, fAscending);
        // With signals blocked, clearing and refilling do not emit itemSelectionChanged once per
        // change; UpdateActions runs once at the end instead.
        const QSignalBlocker block(fListView);
        fListView->clear();
        QList<QTreeWidgetItem*> items;
        items.reserve(count);
        for (int i = 0; i < count; ++i)
            items.append(new QTreeWidgetItem(RowTexts(i)));
        fListView->addTopLevelItems(items);
        // Reselects the row whose id equals fSelected, makes it current without changing the
        // selection again, and scrolls it into view; when no row matches, nothing is selected.
        for (int i = 0; i < count; ++i) {
            if (RowId(i) != fSelected) continue;
            items[i]->setSelected(true);
            fListView->setCurrentItem(items[i], 0, QItemSelectionModel::NoUpdate);
            fListView->scrollToItem(items[i]);
        }
    });
    fLock = false;
    UpdateActions();
}

void TDirectoryListForm::ListViewColumnClick(int aColumn) {
    ClickSortColumn(*fListView->header(), aColumn, fSortedColumn, fAscending);
    FillTable();
}

// The index among top-level items equals the subclass's row index, because FillTable adds the
// items in the order LoadRows gave them; -1 means no selection.
int TDirectoryListForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = fListView->selectedItems();
    return selected.isEmpty() ? -1 : fListView->indexOfTopLevelItem(selected.first());
}

// Select, edit and delete need a selected row; add and clear stay enabled.
void TDirectoryListForm::UpdateActions() {
    const bool any = SelectedRow() >= 0;
    for (const char* name : {"SelectAction", "EditAction", "DeleteAction"})
        Action(QString::fromLatin1(name))->setEnabled(any);
}

// RowChosen runs before accept, so a subclass can keep more about the row than its id.
void TDirectoryListForm::SelectActionExecute() {
    const int row = SelectedRow();
    if (row < 0) return;
    fSelected = RowId(row);
    RowChosen(row);
    accept();
}

// -1 tells the caller that the choice was cleared.
void TDirectoryListForm::ClearActionExecute() {
    fSelected = -1;
    accept();
}

void TDirectoryListForm::Guarded(const std::function<void()>& aStep) {
    try {
        aStep();
    } catch (const std::exception& e) {
        MessageDEx(QString::fromUtf8(e.what()), mtError, MsgButtons({mbOK}));
    }
}

// An id of 0 asks EditRow for a new row. On OK the new id becomes fSelected, so the refill selects
// it; the refill also runs after a cancel or an error.
void TDirectoryListForm::AddActionExecute() {
    Guarded([this] {
        std::int64_t id = 0;
        if (EditRow(id)) fSelected = id;
    });
    FillTable();
}

// The id is passed by value into the edit; fSelected stays as it was.
void TDirectoryListForm::EditActionExecute() {
    const int row = SelectedRow();
    if (row < 0) return;
    Guarded([this, row] {
        std::int64_t id = RowId(row);
        EditRow(id);
    });
    FillTable();
}

void TDirectoryListForm::DeleteActionExecute() {
    const int row = SelectedRow();
    if (row < 0) return;
    const TConstList& rows = ConstList();
    // Deletes only when the answer is yes; the message names the row by RowName.
    if (MessageDlgTitle(rows.GetItems(20), FormatRow(54, RowName(row)), mtConfirmation,
                        {rows.GetItems(23), rows.GetItems(22)}, MsgButtons({mbYes, mbNo})) != mrYes)
        return;
    Guarded([this, row] { DeleteRow(RowId(row)); });
    FillTable();
}

} // namespace kestrova
