/*
 * An edit dialog for one doctor of the archive database, with six labelled line edits. On first
 * show, or on the first apply if the dialog was never shown, it loads the doctor with id fId into
 * the edits; ids of 0 or less leave them empty. Apply checks the institution, the name and the
 * e-mail in that order. It stops at the first failure with a message naming that box's label and
 * otherwise writes all six texts with UpdateDoctor.
 */
#include "app/DoctorFrm.h"

#include "app/DirectoryList.h"
#include "archive/ArchiveClientDB.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/zuSigControls.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kestrova {

// Example: "ab@c" gives at = 3, which is below the length 4, and the length is above 3, so it
// passes; "abc@" gives at = 4, not below 4, so it fails; a text without "@" gives 0 and fails.
bool DoctorEmailValid(const QString& aEmail) {
    const qsizetype at = aEmail.indexOf('@') + 1; // counted from 1, 0 when none
    return at >= 1 && at < aEmail.size() && aEmail.size() > 3;
}

TDoctorForm::TDoctorForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName(QStringLiteral("DoctorForm"));
    setWindowTitle(QStringLiteral("Врач"));
    auto* form = new QFormLayout(this);
    // The label is returned so that the validated boxes can name themselves in error messages by
    // the label's current text.
    auto addRow = [this, form](const char* aEdit, const char* aLabel, const char* aCaption) {
        auto* label = new QLabel(QString::fromUtf8(aCaption), this);
        label->setObjectName(QString::fromLatin1(aLabel));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(aEdit));
        form->addRow(label, edit);
        return label;
    };
    fOrganizationLabel = addRow("OrganizationEdit", "OrganizationLabel", "Учреждение");
    fNameLabel = addRow("NameEdit", "NameLabel", "ФИО");
    addRow("AddressEdit", "AddressLabel", "Адрес");
    addRow("TelephoneEdit", "TelephoneLabel", "Телефон");
    fEmailLabel = addRow("EmailEdit", "EmailLabel", "E-mail");
    addRow("UrlEdit", "UrlLabel", "Веб-сайт");
    AddApplyCloseButtons(*this, *form, [this] { return ApplyButtonClick(); });
    LocalizeForm(this);
}

QLineEdit* TDoctorForm::Edit(const char* aName) const {
    return findChild<QLineEdit*>(QString::fromLatin1(aName));
}

// Loads only once, so showing the dialog again does not overwrite edited boxes.
void TDoctorForm::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    if (!fLoaded) LoadDoctor();
}

// fLoaded is set before the id check, so a new doctor also counts as loaded.
void TDoctorForm::LoadDoctor() {
    fLoaded = true;
    if (fId <= 0) return;
    const TDoctor d = ArchiveClientDB()->GetDoctor(fId);
    Edit("OrganizationEdit")->setText(StdText(d.Organization));
    Edit("NameEdit")->setText(StdText(d.DoctorName));
    Edit("AddressEdit")->setText(StdText(d.Address));
    Edit("TelephoneEdit")->setText(StdText(d.Telephone));
    Edit("EmailEdit")->setText(StdText(d.Email));
    Edit("UrlEdit")->setText(StdText(d.Url));
}

bool TDoctorForm::ApplyButtonClick() {
    // Loading first keeps an apply made before the dialog was shown from saving empty boxes over a
    // stored doctor.
    if (!fLoaded) LoadDoctor();
    const struct {
        const char* Edit;
        QLabel* Label;
        int Row;
        bool (*Valid)(const QString&);
    } checks[] = {
        {"OrganizationEdit", fOrganizationLabel, 201, [](const QString& s) { return !s.isEmpty(); }},
        {"NameEdit", fNameLabel, 201, [](const QString& s) { return !s.isEmpty(); }},
        {"EmailEdit", fEmailLabel, 202, &DoctorEmailValid}};
    for (const auto& check : checks) {
        QLineEdit* edit = Edit(check.Edit);
        if (check.Valid(edit->text())) continue;
        edit->setFocus();
        MessageDEx(FormatRow(check.Row, check.Label->text()), mtInformation, MsgButtons({mbOK}));
        return false;
    }
    // The argument order is institution, name, address, web address, e-mail, telephone, then the
    // id.
    ArchiveClientDB()->UpdateDoctor(
        Edit("OrganizationEdit")->text().toStdString(), Edit("NameEdit")->text().toStdString(),
        Edit("AddressEdit")->text().toStdString(), Edit("UrlEdit")->text().toStdString(),
        Edit("EmailEdit")->text().toStdString(), Edit("TelephoneEdit")->text().toStdString(), fId);
    return true;
}

} // namespace kestrova
