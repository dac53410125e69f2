/*
 * A modal dialog for choosing a date range. It shows two calendar-popup date editors, both set to
 * today's date when built, and the getter and setter pairs read and write them directly. OK
 * accepts the dialog, while Cancel, the Escape action and CloseActionExecute all reject it. The
 * caller sets the dates, runs the dialog and reads them back after it is accepted. Nothing here
 * checks that the start date comes before the end date.
 */
#include "ui/SelectTimeInterval.h"

#include <QAction>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kestrova {

namespace {

// Builds a date editor owned by aParent and starting at the current date. It gets the given object
// name, so the accessors' widgets can also be found by name.
QDateEdit* NewPicker(const char* aName, QWidget* aParent) {
    auto* picker = new QDateEdit(QDate::currentDate(), aParent);
    picker->setObjectName(aName);
    picker->setCalendarPopup(true);
    return picker;
}

} // namespace

TSelectTimeIntervalForm::TSelectTimeIntervalForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName("SelectTimeIntervalForm");
    setWindowTitle(QString::fromUtf8("Выбор интервала"));
    // Removes only the title-bar context help button and keeps every other window flag.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* fromLabel = new QLabel(QString::fromUtf8("С"), this);
    fromLabel->setObjectName("FromLabel");
    fFrom = NewPicker("FromDateTimePicker", this);
    auto* toLabel = new QLabel(QString::fromUtf8("По"), this);
    toLabel->setObjectName("ToLabel");
    fTo = NewPicker("ToDateTimePicker", this);
    fOkButton = new QPushButton("OK", this);
    fOkButton->setObjectName("OkButton");
    fOkButton->setDefault(true);
    fCancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
    fCancelButton->setObjectName("CancelButton");
    connect(fOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(fCancelButton, &QPushButton::clicked, this, &QDialog::reject);

    fCloseAction = new QAction(this);
    fCloseAction->setObjectName("CloseAction");
    fCloseAction->setShortcut(QKeySequence(Qt::Key_Escape));
    // Registered on the dialog itself, so the Escape shortcut fires whenever the dialog window is
    // active (the default shortcut context), not only when one particular child has focus.
    addAction(fCloseAction);
    connect(fCloseAction, &QAction::triggered, this, [this] { CloseActionExecute(); });

    auto* grid = new QGridLayout(this);
    grid->addWidget(fromLabel, 0, 0);
    grid->addWidget(fFrom, 0, 1);
    grid->addWidget(toLabel, 1, 0);
    grid->addWidget(fTo, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(fOkButton);
    buttons->addWidget(fCancelButton);
    // The button row spans both grid columns in row 2, and the stretch in front of the buttons
    // pushes OK and Cancel to the right edge.
    grid->addLayout(buttons, 2, 0, 1, 2);
}

QDate TSelectTimeIntervalForm::GetIntervalFrom() const {
    return fFrom->date();
}

void TSelectTimeIntervalForm::SetIntervalFrom(const QDate& Value) {
    fFrom->setDate(Value);
}

QDate TSelectTimeIntervalForm::GetIntervalTo() const {
    return fTo->date();
}

void TSelectTimeIntervalForm::SetIntervalTo(const QDate& Value) {
    fTo->setDate(Value);
}

void TSelectTimeIntervalForm::CloseActionExecute() {
    reject();
}

} // namespace kestrova
