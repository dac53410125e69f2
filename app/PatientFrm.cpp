/*
 * A dialog that edits one archive patient. The constructor builds labelled edits, a gender combo,
 * a birth-date picker and two number rows. The record is loaded once, on first show, or on Apply
 * if the dialog was never shown. Apply checks the name and birth date and returns false with a
 * message on failure; otherwise it writes every field back through UpdatePatient. Most edits are
 * found again by object name, so the names given here must match those passed to Edit.
 */
#include "app/PatientFrm.h"

#include "app/AppServices.h"
#include "app/DirectoryList.h"
#include "archive/ArchiveClientDB.h"
#include "ui/DialogServices.h"
#include "ui/UserFormats.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"
#include "ui/zuSigControls.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kestrova {

namespace {

// Non-numeric or empty text saves as 0, and " 72 " gives 72.
std::int32_t BoxInteger(const QLineEdit* aEdit) {
    bool ok = false;
    const int value = aEdit->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

TPatientForm::TPatientForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName(QStringLiteral("PatientForm"));
    setWindowTitle(QStringLiteral("Пациент"));
    auto* form = new QFormLayout(this);
    auto addLabel = [this](const char* aName, const char* aCaption) {
        auto* label = new QLabel(QString::fromUtf8(aCaption), this);
        label->setObjectName(QString::fromLatin1(aName));
        return label;
    };
    auto addEdit = [this](const char* aName) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(aName));
        return edit;
    };
    fNameEdit = addEdit("NameEdit");
    fLastNameLabel = addLabel("LastNameLabel", "ФИО");
    form->addRow(fLastNameLabel, fNameEdit);
    fGenderComboBox = new QComboBox(this);
    fGenderComboBox->setObjectName(QStringLiteral("GenderComboBox"));
    // Index 1 is gender code 1, and index 0 is every other code, both on load and on save.
    fGenderComboBox->addItems({ConstList().GetItems(27), ConstList().GetItems(28)});
    fGenderComboBox->setCurrentIndex(0);
    form->addRow(addLabel("GenderLabel", "Пол"), fGenderComboBox);
    fDateOfBirth = new QDateEdit(this);
    fDateOfBirth->setObjectName(QStringLiteral("DateOfBirthDateTimePicker"));
    fDateOfBirth->setCalendarPopup(true);
    fDateOfBirth->setMinimumDate(QDate(1800, 1, 1));
    // Today is the default, and it stays when no valid birth date is loaded.
    fDateOfBirth->setDate(Clock().Now().date());
    fDateOfBirthLabel = addLabel("DateOfBirthLabel", "Дата рождения");
    form->addRow(fDateOfBirthLabel, fDateOfBirth);
    form->addRow(addLabel("AddressLabel", "Адрес"), addEdit("AddressEdit"));
    form->addRow(addLabel("IdCodeLabel", "Код"), addEdit("IdCodeEdit"));
    // Number boxes with an up-down over the usual range; the box itself takes any text.
    auto addNumber = [&](const char* aEdit, const char* aUpDown, const char* aLabel, const char* aCaption,
                         int aMin, int aMax) {
        QLineEdit* edit = addEdit(aEdit);
        edit->setText(QStringLiteral("0"));
        auto* upDown = new QSpinBox(this);
        upDown->setObjectName(QString::fromLatin1(aUpDown));
        upDown->setRange(aMin, aMax);
        upDown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        upDown->setFixedWidth(20);
        // The spin box only writes into the edit; typing in the edit does not move it, so the
        // saved number is whatever the edit holds, parsed by BoxInteger.
        connect(upDown, &QSpinBox::valueChanged, edit,
                [edit](int aValue) { edit->setText(QString::number(aValue)); });
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(upDown);
        form->addRow(addLabel(aLabel, aCaption), row);
    };
    addNumber("HeightEdit", "HeightUpDown", "HeightLabel", "Рост", 30, 300);
    addNumber("WeightEdit", "WeightUpDown", "WeightLabel", "Вес", 1, 400);
    form->addRow(addLabel("NoteLabel", "Примечание"), addEdit("NoteEdit"));
    form->addRow(addLabel("TelephoneLabel", "Телефон"), addEdit("TelephoneEdit"));
    form->addRow(addLabel("EmailLabel", "E-mail"), addEdit("EmailEdit"));
    AddApplyCloseButtons(*this, *form, [this] { return ApplyButtonClick(); });
    LocalizeForm(this);
}

QLineEdit* TPatientForm::Edit(const char* aName) const {
    // Returns nullptr when no child has that name.
    return findChild<QLineEdit*>(QString::fromLatin1(aName));
}

QString TPatientForm::FullName() const {
    return fNameEdit->text();
}

void TPatientForm::SetFullName(const QString& aValue) {
    fNameEdit->setText(aValue);
}

void TPatientForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    // Only the first show loads, so showing the dialog again does not overwrite what the user has
    // typed.
    if (!fLoaded) LoadPatient();
}

void TPatientForm::LoadPatient() {
    // This is set before the id check, so a new patient (fId 0 or less) keeps the defaults and is
    // never loaded again.
    fLoaded = true;
    if (fId <= 0) return;
    const TPatient p = ArchiveClientDB()->GetPatient(fId);
    fNameEdit->setText(StdText(p.Name));
    fGenderComboBox->setCurrentIndex(p.Gender == 1 ? 1 : 0);
    const QDateTime birth = DateTimeToQDateTime(p.Birthdate);
    // A zero or invalid stored date keeps the picker's current date.
    if (p.Birthdate != 0 && birth.isValid()) fDateOfBirth->setDate(birth.date());
    Edit("AddressEdit")->setText(StdText(p.Address));
    Edit("IdCodeEdit")->setText(StdText(p.IdCode));
    // A stored 0 shows as empty text, which BoxInteger saves back as 0.
    Edit("HeightEdit")->setText(p.Height > 0 ? QString::number(p.Height) : QString());
    Edit("WeightEdit")->setText(p.Weight > 0 ? QString::number(p.Weight) : QString());
    Edit("NoteEdit")->setText(StdText(p.Note));
    Edit("TelephoneEdit")->setText(StdText(p.Telephone));
    Edit("EmailEdit")->setText(StdText(p.Email));
}

bool TPatientForm::ApplyButtonClick() {
    // Loading first stops an Apply made before any show from writing the empty defaults over the
    // stored record.
    if (!fLoaded) LoadPatient();
    // Only a fully empty name is rejected; a name of spaces alone passes.
    if (fNameEdit->text().isEmpty()) {
        fNameEdit->setFocus();
        MessageDEx(FormatRow(201, fLastNameLabel->text()), mtInformation, MsgButtons({mbOK}));
        return false;
    }
    // Dates only: a birth date of today is valid whatever the time of day.
    const QDate birth = fDateOfBirth->date();
    // Accepts 1900-01-01 through today's date, although the picker itself goes back to 1800.
    if (birth < QDate(1900, 1, 1) || birth > Clock().Now().date()) {
        fDateOfBirth->setFocus();
        MessageDEx(FormatRow(202, fDateOfBirthLabel->text()), mtInformation, MsgButtons({mbOK}));
        return false;
    }
    // Weight comes before height in this call, and the birth date is encoded from its year, month
    // and day.
    ArchiveClientDB()->UpdatePatient(
        fId, fNameEdit->text().toStdString(), fGenderComboBox->currentIndex() == 1 ? 1 : 0,
        Edit("EmailEdit")->text().toStdString(), Edit("TelephoneEdit")->text().toStdString(),
        Edit("AddressEdit")->text().toStdString(), Edit("NoteEdit")->text().toStdString(),
        Edit("IdCodeEdit")->text().toStdString(), BoxInteger(Edit("WeightEdit")),
        BoxInteger(Edit("HeightEdit")), EncodeDate(birth.year(), birth.month(), birth.day()));
    return true;
}

} // namespace kestrova
