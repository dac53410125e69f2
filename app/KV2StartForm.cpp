/*
 * Builds the start dialog and keeps its folder list in step with the shared TkvArchiveDefList. The
 * left column holds a picture, a title and a six-step instruction. The right column holds a
 * toolbar with the add, change and remove actions, a one-column list of the folder paths, a hidden
 * check box and the Next and Cancel buttons. Each toolbar action calls NewArchiveDef,
 * EditArchiveDef or DeleteArchiveDef, and AfterEdit then rebuilds the list around the row that
 * call returned. Next copies the selected row into the list's selection and closes the dialog only
 * while at least one folder exists.
 */
#include "app/KV2StartForm.h"

#include "app/AppHelp.h"
#include "app/AppPictures.h"
#include "app/KV2ASel.h"
#include "archive/import/KV2ADefs.h"
#include "platform/settings/RegFunc.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Word wrap keeps long texts inside the left column's width. The object name is what tells the
// labels apart.
QLabel* MakeLabel(QWidget* aParent, const char* aName, const QString& aText) {
    auto* label = new QLabel(aText, aParent);
    label->setObjectName(QString::fromLatin1(aName));
    label->setWordWrap(true);
    return label;
}

} // namespace

TStartForm::TStartForm(TkvArchiveDefList& aList, QWidget* aParent) : QDialog(aParent), fList(aList) {
    setObjectName(QStringLiteral("StartForm"));
    setWindowTitle(QStringLiteral("Архивы записей ЭКГ"));
    // This hint asks for a fixed-size dialog on platforms that honour it, so the size set on the
    // next line is the one the window keeps.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    resize(640, 400);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image"));
    picture->setPixmap(EcgMark(64));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* titleLabel = MakeLabel(this, "TitleLabel", QStringLiteral("Просмотр записей ЭКГ"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    titleLabel->setFont(bold);
    auto* infoLabel =
        MakeLabel(this, "InfoLabel", QStringLiteral("Укажите папки, в которых хранятся записи ЭКГ."));

    auto* steps = new QFrame(this);
    steps->setObjectName(QStringLiteral("InstructionPanel"));
    steps->setFrameShape(QFrame::StyledPanel);
    auto* stepsLayout = new QVBoxLayout(steps);
    // Six texts for six labels. The loop below numbers them from 1, so i = 0 gives StepLabel1 and
    // i = 5 gives StepLabel6.
    const char* stepTexts[] = {
        "1. Нажмите «Добавить» и выберите папку с записями.",
        "2. Добавьте так же другие папки с записями.",
        "3. Чтобы сменить папку, выберите её и нажмите «Изменить».",
        "4. Лишнюю папку выберите и нажмите «Удалить».",
        "5. Выберите папку, которую нужно открыть.",
        "6. Нажмите «Дальше», чтобы открыть архив.",
    };
    // The object name is passed as a Latin-1 char pointer because that is the type MakeLabel
    // takes. The temporary byte array lives until the call returns.
    for (int i = 0; i < 6; ++i)
        stepsLayout->addWidget(MakeLabel(steps,
                                         QStringLiteral("StepLabel%1").arg(i + 1).toLatin1().constData(),
                                         QString::fromUtf8(stepTexts[i])));

    factArchNew =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Добавить"), this);
    factArchNew->setObjectName(QStringLiteral("actArchNew"));
    factArchEdit =
        new QAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QStringLiteral("Изменить"), this);
    factArchEdit->setObjectName(QStringLiteral("actArchEdit"));
    factArchDel = new QAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Удалить"), this);
    factArchDel->setObjectName(QStringLiteral("actArchDel"));
    fToolBar = new QToolBar(this);
    fToolBar->setObjectName(QStringLiteral("ToolBar"));
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fToolBar->addActions({factArchNew, factArchEdit, factArchDel});

    fArchiveListView = new QTreeWidget(this);
    fArchiveListView->setObjectName(QStringLiteral("ArchiveListView"));
    fArchiveListView->setColumnCount(1);
    fArchiveListView->setHeaderLabels({QStringLiteral("Папка")});
    fArchiveListView->setRootIsDecorated(false);
    fArchiveListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fArchiveListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fArchiveListView->header()->setStretchLastSection(true);

    fDontShowStartWindowCheckBox = new QCheckBox(QStringLiteral("Больше не показывать это окно"), this);
    fDontShowStartWindowCheckBox->setObjectName(QStringLiteral("DontShowStartWindowCheckBox"));
    // Although hidden, the check box is wired and loaded from the settings below, so a caller that
    // shows it through DontShowStartWindowCheckBox gets the stored state.
    fDontShowStartWindowCheckBox->setVisible(false);

    fNextButton = new QPushButton(QStringLiteral("Дальше &>"), this);
    fNextButton->setObjectName(QStringLiteral("NextButton"));
    // As the default button, Next is triggered by Enter anywhere in the dialog.
    fNextButton->setDefault(true);
    fCancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    fCancelButton->setObjectName(QStringLiteral("CancelButton"));

    auto* left = new QVBoxLayout;
    left->addWidget(picture);
    left->addWidget(titleLabel);
    left->addWidget(infoLabel);
    left->addWidget(steps);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(fToolBar);
    // Stretch factor 1 gives the folder list all spare height in the right column.
    right->addWidget(fArchiveListView, 1);
    right->addWidget(fDontShowStartWindowCheckBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(fNextButton);
    buttons->addWidget(fCancelButton);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    // The 2:3 stretch splits the width, so the instruction column gets two fifths of it.
    layout->addLayout(left, 2);
    layout->addLayout(right, 3);

    connect(factArchNew, &QAction::triggered, this, [this] { actArchNewExecute(); });
    connect(factArchEdit, &QAction::triggered, this, [this] { actArchEditExecute(); });
    connect(factArchDel, &QAction::triggered, this, [this] { actArchDelExecute(); });
    connect(fNextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(fCancelButton, &QPushButton::clicked, this, [this] { reject(); });
    // The setting records whether the window should show, which is the opposite of the box, so a
    // tick writes false.
    connect(fDontShowStartWindowCheckBox, &QCheckBox::clicked, this, [this](bool aChecked) {
        SetBoolParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, cShowStartWindowName,
                               !aChecked);
    });

    LocalizeForm(this);
    // The starting row is the list's own selected index. FillList marks that row only when it
    // exists.
    fSelIndex = fList.SelectedIndex();
    FillList();
    fDontShowStartWindowCheckBox->setChecked(
        !GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, cShowStartWindowName, true));
    // The dialog is centred on the primary screen's free area. With no primary screen it keeps the
    // position the system gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Rebuilds every row from the list, so it also serves as the refresh after each edit. topLevelItem
// returns null for an index out of range, including -1, so no row is marked when fSelIndex points
// past the list.
void TStartForm::FillList() {
    fArchiveListView->clear();
    for (int i = 0; i < fList.GetCount(); ++i)
        (new QTreeWidgetItem(fArchiveListView))->setText(0, fList.GetItem(i)->Path());
    if (QTreeWidgetItem* row = fArchiveListView->topLevelItem(fSelIndex)) {
        fArchiveListView->setCurrentItem(row);
        row->setSelected(true);
    }
    fArchiveListView->resizeColumnToContents(0);
}

// Edit and Delete act on the current item, not on the selection. The result is -1 when no row is
// current, and the edit steps receive that value as it is.
int TStartForm::FocusedRow() const {
    QTreeWidgetItem* row = fArchiveListView->currentItem();
    return row ? fArchiveListView->indexOfTopLevelItem(row) : -1;
}

void TStartForm::NextButtonClick() {
    // Only the first selected row counts. With nothing selected, the list keeps the selection it
    // had before.
    const QList<QTreeWidgetItem*> selected = fArchiveListView->selectedItems();
    if (!selected.isEmpty()) {
        const int row = fArchiveListView->indexOfTopLevelItem(selected.first());
        // The range check keeps a stale view row from reaching GetItem.
        if (row >= 0 && row < fList.GetCount()) fList.SetSelected(fList.GetItem(row));
    }
    // Acceptance depends only on the folder count, not on a selection. With no folders, the
    // warning shows and the dialog stays open.
    if (fList.GetCount() > 0) {
        accept();
        return;
    }
    MessageDlgTitle(ConstList().GetItems(20), ConstList().GetItems(25), mtWarning, {QStringLiteral("Ok")},
                    MsgButtons({mbOK}));
}

// An empty optional means the edit was cancelled or changed nothing, so fSelIndex and the rows
// stay as they are.
void TStartForm::AfterEdit(std::optional<int> aRow) {
    if (!aRow) return;
    fSelIndex = *aRow;
    FillList();
}

void TStartForm::actArchNewExecute() {
    AfterEdit(NewArchiveDef(this, fList));
}

void TStartForm::actArchEditExecute() {
    // FocusedRow may be -1 here. EditArchiveDef receives that value unchanged.
    AfterEdit(EditArchiveDef(this, fList, FocusedRow()));
}

void TStartForm::actArchDelExecute() {
    AfterEdit(DeleteArchiveDef(fList, FocusedRow()));
}

// F1 opens this dialog's help topic and is consumed. All other keys go on to QDialog, which
// handles Escape and the default button.
void TStartForm::keyPressEvent(QKeyEvent* aEvent) {
    if (aEvent->key() == Qt::Key_F1) {
        ShowHelp(cHelpContext);
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

} // namespace kestrova
