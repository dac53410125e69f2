/*
 * Declares the date-range dialog, with accessors that hand out its pickers, OK button and close
 * action so callers can inspect or drive them.
 */
#pragma once
// The date-interval dialog: from and to dates.

#include <QDate>
#include <QDialog>

class QAction;
class QDateEdit;
class QPushButton;

namespace kestrova {

class TSelectTimeIntervalForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectTimeIntervalForm(QWidget* aParent = nullptr);

    QDate GetIntervalFrom() const;
    void SetIntervalFrom(const QDate& Value);
    QDate GetIntervalTo() const;
    void SetIntervalTo(const QDate& Value);

    QDateEdit* FromDateTimePicker() const { return fFrom; }
    QDateEdit* ToDateTimePicker() const { return fTo; }
    QPushButton* OkButton() const { return fOkButton; }
    QAction* CloseAction() const { return fCloseAction; }

    void CloseActionExecute();

private:
    // Created in the constructor with the dialog as their Qt parent, so the dialog deletes them;
    // the accessors return them without ownership.
    QDateEdit* fFrom = nullptr;
    QDateEdit* fTo = nullptr;
    QPushButton* fOkButton = nullptr;
    QPushButton* fCancelButton = nullptr;
    QAction* fCloseAction = nullptr;
};

} // namespace kestrova
