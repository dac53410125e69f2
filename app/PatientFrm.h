#pragma once
// The patient edit dialog: name, gender, birth date, address, id code, height, weight,
// note, telephone and e-mail of one patient of the archive database (fId 0: a new one).

#include <QDialog>

#include <cstdint>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;

namespace kestrova {

class TPatientForm : public QDialog {
    Q_OBJECT
public:
    explicit TPatientForm(QWidget* aParent = nullptr);

    // The patient's id; 0 for a new one, its new id after saving.
    std::int64_t fId = 0;

    QString FullName() const;
    void SetFullName(const QString& aValue);
    // Checks the boxes and stores the patient; false (the dialog stays) on a faulty box.
    bool ApplyButtonClick();

    QLineEdit* NameEdit() const { return fNameEdit; }
    QComboBox* GenderComboBox() const { return fGenderComboBox; }
    QDateEdit* DateOfBirthDateTimePicker() const { return fDateOfBirth; }
    QLineEdit* Edit(const char* aName) const;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void LoadPatient();

    QLineEdit* fNameEdit = nullptr;
    QLabel* fLastNameLabel = nullptr;
    QComboBox* fGenderComboBox = nullptr;
    QDateEdit* fDateOfBirth = nullptr;
    QLabel* fDateOfBirthLabel = nullptr;
    bool fLoaded = false;
};

} // namespace kestrova
