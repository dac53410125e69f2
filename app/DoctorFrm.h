#pragma once
// The doctor edit dialog: institution, name, address, telephone, e-mail and web address of
// one doctor of the archive database (fId 0: a new one).

#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;

namespace kestrova {

// An e-mail with an "@" after its first character and before its last, at least four long.
bool DoctorEmailValid(const QString& aEmail);

class TDoctorForm : public QDialog {
    Q_OBJECT
public:
    explicit TDoctorForm(QWidget* aParent = nullptr);

    // The doctor's id; 0 for a new one, its new id after saving.
    std::int64_t fId = 0;

    // Checks the boxes and stores the doctor; false (the dialog stays) on a faulty box.
    bool ApplyButtonClick();
    QLineEdit* Edit(const char* aName) const;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void LoadDoctor();

    QLabel* fOrganizationLabel = nullptr;
    QLabel* fNameLabel = nullptr;
    QLabel* fEmailLabel = nullptr;
    bool fLoaded = false;
};

} // namespace kestrova
