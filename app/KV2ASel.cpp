/*
 * Manages the list of archive folders. A dialog shows each entry with a one-based number and its
 * path; its toolbar, context menu and double-click act on the focused row. Adding, changing and
 * deleting go through free functions that ask for a folder or a confirmation, create the folder
 * and write the list to the registry. They return the row to select, or nothing when the user
 * cancelled. The form then rebuilds its rows around that index, and choosing a row marks it
 * selected in the list and accepts the dialog.
 */
#include "app/KV2ASel.h"

#include "app/AppHelp.h"
#include "app/AppServices.h"
#include "archive/import/DirMon.h"
#include "archive/import/KV2ADefs.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"
#include "ui/zuSigControls.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// A folder that cannot be created stays in the list as it was chosen.
void CreateFolder(const QString& aPath) {
    QDir().mkpath(aPath);
}

} // namespace

// Empty when the user cancels; otherwise the folder with a trailing delimiter, so every path
// stored by the functions below ends with one.
QString SelDir(QWidget* aParent, const QString& aStart) {
    const QString dir = FilePicker().ExistingDirectory(aParent, Row(18), aStart);
    if (dir.isEmpty()) return {};
    return QString::fromStdString(IncludeTrailingPathDelimiter(dir.toStdString()));
}

std::optional<int> NewArchiveDef(QWidget* aParent, TkvArchiveDefList& aList) {
    const QString dir = SelDir(aParent, QString());
    // Cancelling the picker changes nothing and returns no row, so the form keeps its selection.
    if (dir.isEmpty()) return std::nullopt;
    CreateFolder(dir);
    // A new entry gets an empty title. The list is written to the registry at once, and its last
    // row is returned for the form to select.
    aList.AddItem(QString(), dir);
    aList.SaveToRegistry();
    return aList.GetCount() - 1;
}

std::optional<int> EditArchiveDef(QWidget* aParent, TkvArchiveDefList& aList, int aIndex) {
    // This check also catches -1, the form's value when no row is focused.
    if (aIndex < 0 || aIndex >= aList.GetCount()) return std::nullopt;
    TkvArchiveDefObject* item = aList.GetItem(aIndex);
    const QString dir = SelDir(aParent, item->Path());
    if (dir.isEmpty()) return std::nullopt;
    CreateFolder(dir);
    // The title is cleared along with the change of path.
    item->SetTitle(QString());
    item->SetPath(dir);
    aList.SaveToRegistry();
    return aIndex;
}

std::optional<int> DeleteArchiveDef(TkvArchiveDefList& aList, int aIndex) {
    if (aIndex < 0 || aIndex >= aList.GetCount()) return std::nullopt;
    const QString path = aList.GetItem(aIndex)->Path();
    if (MessageDlgTitle(Row(20), FormatRow(17, path), mtConfirmation, {Row(23), Row(22)},
                        MsgButtons({mbYes, mbNo})) != mrYes)
        return std::nullopt;
    aList.Delete(aIndex);
    aList.SaveToRegistry();
    // Keeps the same position when a row follows, else moves to the new last row. Deleting index 2
    // of 3 gives 1; deleting the only entry gives -1, which leaves no row selected.
    return aIndex < aList.GetCount() ? aIndex : aList.GetCount() - 1;
}

TArchiveSelectForm::TArchiveSelectForm(TkvArchiveDefList& aList, QWidget* aParent)
    : QDialog(aParent), fList(aList) {
    setObjectName(QStringLiteral("ArchiveSelectForm"));
    setWindowTitle(QStringLiteral("Менеджер архивов"));
    resize(520, 320);

    // Each action is also added to the dialog itself, so its shortcut works anywhere in it. That
    // is how Escape reaches factClose, which is on neither the toolbar nor the menu.
    auto makeAction = [this](const char* aName, const QString& aCaption, QStyle::StandardPixmap aIcon) {
        auto* action = new QAction(style()->standardIcon(aIcon), aCaption, this);
        action->setObjectName(QString::fromLatin1(aName));
        addAction(action);
        return action;
    };
    factArchSel = makeAction("actArchSel", QStringLiteral("Выбрать"), QStyle::SP_DialogApplyButton);
    factArchNew = makeAction("actArchNew", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    factArchEdit = makeAction("actArchEdit", QStringLiteral("Изменить"), QStyle::SP_DirOpenIcon);
    factArchDel = makeAction("actArchDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    factClose = makeAction("actClose", QStringLiteral("Закрыть"), QStyle::SP_DialogCloseButton);
    factClose->setShortcut(Qt::Key_Escape);

    fToolBar = new QToolBar(this);
    fToolBar->setObjectName(QStringLiteral("ToolBar"));
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fToolBar->addActions({factArchSel, factArchNew, factArchEdit, factArchDel});

    fArchiveListView = new QTreeWidget(this);
    fArchiveListView->setObjectName(QStringLiteral("ArchiveListView"));
    fArchiveListView->setColumnCount(2);
    fArchiveListView->setHeaderLabels({QStringLiteral("№"), QStringLiteral("Папка")});
    fArchiveListView->setRootIsDecorated(false);
    fArchiveListView->setSelectionMode(QAbstractItemView::SingleSelection);
    fArchiveListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fArchiveListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fArchiveListView->setColumnWidth(0, 60);
    fArchiveListView->setColumnWidth(1, 200);
    fArchiveListView->header()->setStretchLastSection(true);
    fArchiveListView->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu"));
    popup->addActions({factArchSel, factArchNew, factArchEdit, factArchDel});
    popup->setDefaultAction(factArchSel);

    fStatusBar = new QStatusBar(this);
    fStatusBar->setObjectName(QStringLiteral("StatusBar"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(fToolBar);
    layout->addWidget(fArchiveListView, 1);
    layout->addWidget(fStatusBar);

    connect(factArchSel, &QAction::triggered, this, [this] { actArchSelExecute(); });
    connect(factArchNew, &QAction::triggered, this, [this] { actArchNewExecute(); });
    connect(factArchEdit, &QAction::triggered, this, [this] { actArchEditExecute(); });
    connect(factArchDel, &QAction::triggered, this, [this] { actArchDelExecute(); });
    connect(factClose, &QAction::triggered, this, [this] { reject(); });
    connect(fArchiveListView, &QTreeWidget::itemSelectionChanged, this, [this] { ListSelectionChange(); });
    connect(fArchiveListView, &QTreeWidget::itemDoubleClicked, this, [this] { actArchSelExecute(); });
    // The requested position is relative to the list's viewport, hence the mapping through it to
    // screen coordinates.
    connect(fArchiveListView, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& aAt) {
        popup->popup(fArchiveListView->viewport()->mapToGlobal(aAt));
    });

    LocalizeForm(this);
    // The list's current selection is the row preselected when the dialog opens.
    fSelIndex = fList.SelectedIndex();
    FillList();
}

void TArchiveSelectForm::FillList() {
    fArchiveListView->clear();
    for (int i = 0; i < fList.GetCount(); ++i) {
        auto* row = new QTreeWidgetItem(fArchiveListView);
        // Numbers are one-based and zero-padded to three digits: index 0 shows as "001", index 11
        // as "012".
        row->setText(0, QString::asprintf("%.3d", i + 1));
        row->setText(1, fList.GetItem(i)->Path());
    }
    // topLevelItem returns null for an index outside the rows, such as -1 after the last entry was
    // deleted, and then no row is selected.
    if (QTreeWidgetItem* row = fArchiveListView->topLevelItem(fSelIndex)) {
        fArchiveListView->setCurrentItem(row);
        row->setSelected(true);
    }
    // Called explicitly so the actions match the rebuilt list even when no selection signal fired.
    ListSelectionChange();
}

void TArchiveSelectForm::ListSelectionChange() {
    const bool selected = !fArchiveListView->selectedItems().isEmpty();
    // New stays enabled always; the other three actions need a selected row.
    factArchSel->setEnabled(selected);
    factArchEdit->setEnabled(selected);
    factArchDel->setEnabled(selected);
}

int TArchiveSelectForm::FocusedRow() const {
    QTreeWidgetItem* row = fArchiveListView->currentItem();
    // -1 when no row is current; every caller treats that as nothing to act on.
    return row ? fArchiveListView->indexOfTopLevelItem(row) : -1;
}

void TArchiveSelectForm::actArchSelExecute() {
    const int row = FocusedRow();
    if (row < 0 || row >= fList.GetCount()) return;
    // Marks the entry as the list's selected one and closes the dialog as accepted.
    fList.SetSelected(fList.GetItem(row));
    accept();
}

void TArchiveSelectForm::AfterEdit(std::optional<int> aRow) {
    // No row means the user cancelled or the index was out of range, and the list is left as
    // shown.
    if (!aRow) return;
    fSelIndex = *aRow;
    actRefreshExecute();
}

void TArchiveSelectForm::actArchNewExecute() {
    AfterEdit(NewArchiveDef(this, fList));
}

void TArchiveSelectForm::actArchEditExecute() {
    AfterEdit(EditArchiveDef(this, fList, FocusedRow()));
}

void TArchiveSelectForm::actArchDelExecute() {
    AfterEdit(DeleteArchiveDef(fList, FocusedRow()));
}

void TArchiveSelectForm::actRefreshExecute() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FillList();
    QApplication::restoreOverrideCursor();
}

void TArchiveSelectForm::actHelpExecute() {
    ShowHelp(cHelpContext);
}

void TArchiveSelectForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    // Focus goes to the list so the keyboard works on its rows at once.
    fArchiveListView->setFocus();
}

void TArchiveSelectForm::keyPressEvent(QKeyEvent* aEvent) {
    // F1 is taken here for help; every other key goes on to QDialog's own handling.
    if (aEvent->key() == Qt::Key_F1) {
        actHelpExecute();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

} // namespace kestrova
