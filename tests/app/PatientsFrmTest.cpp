/*
 * Drives the real patient and doctor list forms and their edit dialogs over the archive database
 * of ArchiveWindowFixture, checking sorting, preselection, filtering, input checks, delete
 * prompts, the archive window's patient command and translated texts. Each test first seeds rows
 * through the fixture's database client, then builds a form, shows it and calls its action
 * handlers directly instead of clicking. Modal dialogs a form opens go through fRunner, whose
 * OnRun callback plays the user's part. Message boxes go to fPresenter, which records each request
 * in Shown and answers with Answer, so tests assert on those records.
 */
#include "app/PatientsFrm.h"

#include "app/ArchiveFrmFixture.h"
#include "app/DoctorFrm.h"
#include "app/DoctorsFrm.h"
#include "app/PatientFrm.h"
#include "platform/settings/RegFunc.h"
#include "ui/UserFormats.h"
#include "ui/zuSigControls.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Adds helpers that seed the archive and read the tree widgets back. Each TEST_F gets its own
// instance of this fixture.
class Directories : public test::ArchiveWindowFixture {
protected:
    // Starts id at 0 and returns whatever UpdatePatient wrote into it, which the tests then use as
    // the patient's key. Every other field is blank or zero except the name and birth date.
    std::int64_t AddPatient(const std::string& aName, TDateTime aBirth) {
        std::int64_t id = 0;
        ArchiveClientDB()->UpdatePatient(id, aName, 0, "", "", "", "", "", 0, 0, aBirth);
        return id;
    }
    // Same pattern for doctors: only organization, name and a fixed e-mail are filled, and id is
    // read back after the call.
    std::int64_t AddDoctor(const std::string& aOrganization, const std::string& aName) {
        std::int64_t id = 0;
        ArchiveClientDB()->UpdateDoctor(aOrganization, aName, "", "", "a@b.c", "", id);
        return id;
    }
    // Reads one column of every top-level row in display order, so a comparison sees the order the
    // current sort produced.
    static QStringList Column(const QTreeWidget& aList, int aColumn) {
        QStringList texts;
        for (int i = 0; i < aList.topLevelItemCount(); ++i)
            texts << aList.topLevelItem(i)->text(aColumn);
        return texts;
    }
    // Collects column 0, the name, of each selected row in the order selectedItems returns them.
    static QStringList SelectedNames(const QTreeWidget& aList) {
        QStringList names;
        for (const QTreeWidgetItem* item : aList.selectedItems())
            names << item->text(0);
        return names;
    }
};

// Four patients, two of them both named Alpha with different birth dates, so the second column
// tells the equal names apart.
TEST_F(Directories, PatientListSortsAndShowsArrows) {
    AddPatient("Bravo", EncodeDate(1980, 1, 1));
    AddPatient("alpha", EncodeDate(1990, 1, 1));
    AddPatient("Alpha", EncodeDate(1970, 1, 1));
    AddPatient("Alpha", EncodeDate(1960, 1, 1));
    TPatientsForm form;
    form.show();
    // At first: by name descending, no arrow; lower case sorts after upper case.
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"alpha", "Bravo", "Alpha", "Alpha"}));
    EXPECT_FALSE(form.ListView()->header()->isSortIndicatorShown());
    // Clicking the name column gives ascending order and turns the arrow on. Upper case still
    // comes before lower case, so "alpha" ends up last.
    form.ListViewColumnClick(0);
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"Alpha", "Alpha", "Bravo", "alpha"}));
    // Between the two equal names the older birth date comes first, as the first row's date column
    // shows.
    EXPECT_EQ(form.ListView()->topLevelItem(0)->text(1), UserDateText(QDateTime(QDate(1960, 1, 1), QTime())));
    EXPECT_TRUE(form.ListView()->header()->isSortIndicatorShown());
    EXPECT_EQ(form.ListView()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // The first click on the date column sorts oldest first: Alpha, Alpha, Bravo, alpha. That
    // happens to match the name order, so only the arrow's section shows the change.
    form.ListViewColumnClick(1);
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"Alpha", "Alpha", "Bravo", "alpha"}));
    EXPECT_EQ(form.ListView()->header()->sortIndicatorSection(), 1);
    // A second click on the same column reverses it, newest first: alpha, Bravo, Alpha, Alpha.
    form.ListViewColumnClick(1);
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"alpha", "Bravo", "Alpha", "Alpha"}));
    EXPECT_EQ(form.ListView()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// The doctor list has no filter box. It starts with names descending, and its second column shows
// each doctor's institution.
TEST_F(Directories, DoctorListSortsByNameOrInstitution) {
    AddDoctor("Zeta clinic", "Adams");
    AddDoctor("Alpha clinic", "Brown");
    AddDoctor("Alpha clinic", "Adams");
    TDoctorsForm form;
    form.show();
    EXPECT_FALSE(form.FilterEdit()->isVisibleTo(&form));
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"Brown", "Adams", "Adams"}));
    EXPECT_EQ(Column(*form.ListView(), 1), QStringList({"Alpha clinic", "Zeta clinic", "Alpha clinic"}));
    // Sorting by institution puts both Alpha clinic rows first, Adams before Brown, and the Zeta
    // clinic row last.
    form.ListViewColumnClick(1);
    EXPECT_EQ(Column(*form.ListView(), 1), QStringList({"Alpha clinic", "Alpha clinic", "Zeta clinic"}));
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"Adams", "Brown", "Adams"}));
}

// Three scenarios, each on a new form: an id preselected, -1 for none, and clearing a
// preselection.
TEST_F(Directories, PreselectionSelectAndClear) {
    AddPatient("Ivanov", EncodeDate(1980, 1, 1));
    const std::int64_t petrov = AddPatient("Petrov", EncodeDate(1981, 2, 3));
    {
        TPatientsForm form;
        // fSelected is set before show(), so the rows filled on show can highlight that patient.
        form.fSelected = petrov;
        form.show();
        EXPECT_EQ(SelectedNames(*form.ListView()), QStringList({"Petrov"}));
        EXPECT_TRUE(form.Action("SelectAction")->isEnabled());
        // Select accepts the dialog and fills fPatientInfo from the chosen row, birth date
        // included.
        form.SelectActionExecute();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.fSelected, petrov);
        EXPECT_EQ(form.fPatientInfo.Name, "Petrov");
        EXPECT_DOUBLE_EQ(form.fPatientInfo.Birthdate, EncodeDate(1981, 2, 3));
    }
    {
        TPatientsForm form;
        // -1 leaves nothing highlighted, so Select, Edit and Delete start disabled.
        form.fSelected = -1;
        form.show();
        EXPECT_TRUE(SelectedNames(*form.ListView()).isEmpty());
        for (const char* name : {"SelectAction", "EditAction", "DeleteAction"})
            EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
        form.SelectActionExecute(); // nothing selected: nothing happens
        EXPECT_EQ(form.fSelected, -1);
        // Select with no row must not close the form as accepted.
        EXPECT_FALSE(form.isHidden() && form.result() == QDialog::Accepted);
    }
    {
        TPatientsForm form;
        form.fSelected = petrov;
        form.show();
        // Clear accepts the dialog yet resets the choice to -1, so a caller can tell a cleared
        // choice from a cancelled dialog.
        form.ClearActionExecute();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.fSelected, -1);
    }
}

// Typing narrows the list, and Add then opens the patient dialog with the filter text as its name.
TEST_F(Directories, FilterNarrowsAndAddStartsWithItsText) {
    AddPatient("Ivanov", EncodeDate(1980, 1, 1));
    AddPatient("Ivashko", EncodeDate(1980, 1, 1));
    AddPatient("Petrov", EncodeDate(1980, 1, 1));
    TPatientsForm form;
    form.show();
    // Before focus, the edit shows its prompt and all three rows are listed.
    EXPECT_TRUE(form.FilterShowsPrompt());
    EXPECT_EQ(form.ListView()->topLevelItemCount(), 3);
    form.FilterEdit()->setFocus();
    // An explicit FocusIn event is sent to the edit. The ASSERT stops the test if the prompt is
    // still shown, since the typed steps below expect an edit with no text in it.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(form.FilterEdit(), &focus);
    ASSERT_FALSE(form.FilterShowsPrompt());
    // Each step appends one character and gives the row count expected after it. "I", "Iv" and
    // "Iva" match Ivanov and Ivashko; "Ivan" matches only Ivanov.
    const std::pair<const char*, int> steps[] = {{"I", 2}, {"v", 2}, {"a", 2}, {"n", 1}};
    for (const auto& [key, rows] : steps) {
        QTest::keyClicks(form.FilterEdit(), QString::fromLatin1(key));
        EXPECT_EQ(form.ListView()->topLevelItemCount(), rows) << form.FilterEdit()->text().toStdString();
    }
    QString startName;
    // Plays the patient dialog: it records the name the dialog opened with, renames it and
    // applies. It accepts only if Apply succeeded.
    fRunner.OnRun = [&](QDialog& aDialog) {
        auto& patient = dynamic_cast<TPatientForm&>(aDialog);
        startName = patient.FullName();
        patient.SetFullName(QStringLiteral("Ivanenko"));
        return patient.ApplyButtonClick() ? QDialog::Accepted : QDialog::Rejected;
    };
    form.AddActionExecute();
    EXPECT_EQ(startName, QStringLiteral("Ivan"));
    // The list stays filtered by "Ivan", so it shows Ivanov and the new Ivanenko, and the new
    // patient becomes the selection.
    EXPECT_EQ(Column(*form.ListView(), 0), QStringList({"Ivanov", "Ivanenko"}));
    EXPECT_EQ(SelectedNames(*form.ListView()), QStringList({"Ivanenko"}));
    EXPECT_GT(form.fSelected, 0);
}

// Birth dates on both sides of the clock's day and of the first day of 1900. The day itself and
// the first day of 1900 are accepted; the next day and the day before 1900 are refused with one
// message each.
TEST_F(Directories, PatientBirthDatesComparedAsDates) {
    // The fake clock stands at 2026-03-04 12:00.
    const struct {
        QDate Date;
        bool Accepted;
    } cases[] = {{QDate(2026, 3, 4), true},
                 {QDate(2026, 3, 5), false},
                 {QDate(1899, 12, 31), false},
                 {QDate(1900, 1, 1), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Date.toString(Qt::ISODate).toStdString());
        // The presenter log is cleared for each case, so the count below belongs to this dialog
        // alone.
        fPresenter.Shown.clear();
        TPatientForm form;
        form.SetFullName(QStringLiteral("Sidorov"));
        form.DateOfBirthDateTimePicker()->setDate(c.Date);
        EXPECT_EQ(form.ApplyButtonClick(), c.Accepted);
        // fId becomes positive only when Apply stored the patient.
        EXPECT_EQ(form.fId > 0, c.Accepted);
        EXPECT_EQ(fPresenter.Shown.size(), c.Accepted ? 0u : 1u);
        if (!c.Accepted) {
            // A refusal shows row 202 formatted with the birth-date caption.
            EXPECT_EQ(fPresenter.Shown[0].Text, FormatRow(202, QStringLiteral("Дата рождения")));
        }
    }
    // A dialog with no name at all is refused with row 201 and the name caption instead.
    TPatientForm empty;
    fPresenter.Shown.clear();
    EXPECT_FALSE(empty.ApplyButtonClick());
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].Text, FormatRow(201, QStringLiteral("ФИО")));
    // Only the two accepted cases reached the database; the refusals and the empty dialog added
    // nothing.
    EXPECT_EQ(ArchiveClientDB()->GetPatients("").size(), 2u);
}

// A patient with nearly every field set is loaded into the dialog by id, two boxes are changed,
// and the record is stored again.
TEST_F(Directories, PatientDialogLoadsAndStoresEveryBox) {
    std::int64_t id = 0;
    // Weight is stored as 0, which the dialog shows as an empty box.
    ArchiveClientDB()->UpdatePatient(id, "Orlova", 1, "o@x.org", "555", "Main st", "note", "ID7", 0, 170,
                                     EncodeDate(1975, 6, 7));
    TPatientForm form;
    form.fId = id;
    form.show();
    EXPECT_EQ(form.FullName(), QStringLiteral("Orlova"));
    EXPECT_EQ(form.GenderComboBox()->currentIndex(), 1);
    EXPECT_EQ(form.DateOfBirthDateTimePicker()->date(), QDate(1975, 6, 7));
    EXPECT_EQ(form.Edit("HeightEdit")->text(), QStringLiteral("170"));
    EXPECT_EQ(form.Edit("WeightEdit")->text(), QString()); // not positive: empty
    // Text that is not a number in the weight box is stored as 0 rather than making Apply fail.
    form.Edit("WeightEdit")->setText(QStringLiteral("sixty"));
    form.Edit("EmailEdit")->setText(QStringLiteral("orlova@x.org"));
    ASSERT_TRUE(form.ApplyButtonClick());
    // An existing id stays the same after Apply, so the dialog keeps working on the same record.
    EXPECT_EQ(form.fId, id);
    const TPatient stored = ArchiveClientDB()->GetPatient(id);
    EXPECT_EQ(stored.Email, "orlova@x.org");
    EXPECT_EQ(stored.Weight, 0);
    EXPECT_EQ(stored.Height, 170);
    EXPECT_EQ(stored.Gender, 1);
    // Fields the dialog did not change, such as IdCode and gender, keep their values through the
    // round trip.
    EXPECT_EQ(stored.IdCode, "ID7");
}

// The outcomes pin the checker: "a@b", "abc@", "" and "abcd" fail, while "a@bc", "ab@c", "@abc"
// and a full address pass.
TEST_F(Directories, DoctorEmailTable) {
    const struct {
        const char* Email;
        bool Valid;
    } cases[] = {{"a@b", false}, {"a@bc", true}, {"ab@c", true},  {"abc@", false},
                 {"@abc", true}, {"", false},    {"abcd", false}, {"doc@clinic.org", true}};
    for (const auto& c : cases)
        EXPECT_EQ(DoctorEmailValid(QString::fromLatin1(c.Email)), c.Valid) << c.Email;
    TDoctorForm form;
    form.Edit("OrganizationEdit")->setText(QStringLiteral("Clinic"));
    form.Edit("NameEdit")->setText(QStringLiteral("House"));
    // An address the checker rejects also blocks Apply in the doctor dialog. It shows row 202 with
    // the e-mail caption and stores no doctor.
    form.Edit("EmailEdit")->setText(QStringLiteral("a@b"));
    EXPECT_FALSE(form.ApplyButtonClick());
    EXPECT_EQ(fPresenter.Shown.back().Text, FormatRow(202, QStringLiteral("E-mail")));
    EXPECT_TRUE(ArchiveClientDB()->GetDoctors("").empty());
    form.Edit("EmailEdit")->setText(QStringLiteral("a@bc"));
    EXPECT_TRUE(form.ApplyButtonClick());
    EXPECT_GT(form.fId, 0);
    EXPECT_EQ(ArchiveClientDB()->GetDoctor(form.fId).DoctorName, "House");
    // A second dialog with an organization but no name is refused with row 201.
    TDoctorForm noName;
    noName.Edit("OrganizationEdit")->setText(QStringLiteral("Clinic"));
    EXPECT_FALSE(noName.ApplyButtonClick());
    EXPECT_EQ(fPresenter.Shown.back().Text, FormatRow(201, QStringLiteral("ФИО")));
}

// Deleting a doctor asks first: No keeps the row, Yes removes it, and the patient in the archive
// is left in place.
TEST_F(Directories, DeleteAsksWithTheNameAndKeepsReferences) {
    const std::int64_t doctor = AddDoctor("Clinic", "House");
    std::int64_t patient = 0;
    ArchiveClientDB()->UpdatePatient(patient, "Ivanov", 0, "", "", "", "", "", 0, 0, EncodeDate(1980, 1, 1));
    TDoctorsForm form;
    form.fSelected = doctor;
    form.show();
    // The answer is set before each delete, because the form acts on what the presenter returns.
    fPresenter.Answer = mrNo;
    form.DeleteActionExecute();
    EXPECT_EQ(ArchiveClientDB()->GetDoctors("").size(), 1u);
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    // The question is row 54 formatted with the doctor's name, titled with list item 20. It has
    // two buttons, the first captioned with item 23.
    EXPECT_EQ(fPresenter.Shown[0].Text, FormatRow(54, QStringLiteral("House")));
    EXPECT_EQ(fPresenter.Shown[0].Title, ConstList().GetItems(20));
    ASSERT_EQ(fPresenter.Shown[0].Buttons.size(), 2u);
    EXPECT_EQ(fPresenter.Shown[0].Buttons[0].Caption, ConstList().GetItems(23));
    fPresenter.Answer = mrYes;
    form.DeleteActionExecute();
    EXPECT_TRUE(ArchiveClientDB()->GetDoctors("").empty());
    EXPECT_EQ(form.ListView()->topLevelItemCount(), 0);
    // The patient count is unchanged after the doctor is removed.
    EXPECT_EQ(ArchiveClientDB()->GetPatients("").size(), 1u);
}

// Runs the archive window's patient command twice: the runner first picks Petrov, then clears the
// choice.
TEST_F(Directories, PatientCommandStoresTheChoice) {
    AddPatient("Ivanov", EncodeDate(1980, 1, 1));
    const std::int64_t petrov = AddPatient("Petrov", EncodeDate(1980, 1, 1));
    TArchiveForm window(fDispatcher, nullptr, fOptions);
    std::int64_t preselected = 0;
    fRunner.OnRun = [&](QDialog& aDialog) {
        auto& list = dynamic_cast<TPatientsForm&>(aDialog);
        // Records what the window preselected before the script changes it. FillTable rebuilds the
        // rows after fSelected is set, so Select acts on Petrov.
        preselected = list.fSelected;
        list.show();
        list.fSelected = petrov;
        list.FillTable();
        list.SelectActionExecute();
        return list.result();
    };
    window.PatientsActionExecute();
    // With nothing stored yet, the window opened the list with 0. The choice was then written to
    // the SelectedPatient setting.
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                      QStringLiteral("SelectedPatient"), 0),
              petrov);
    fRunner.OnRun = [&](QDialog& aDialog) {
        auto& list = dynamic_cast<TPatientsForm&>(aDialog);
        preselected = list.fSelected;
        list.ClearActionExecute();
        return list.result();
    };
    window.PatientsActionExecute();
    // The second run opens with the stored Petrov, and Clear writes -1 back.
    EXPECT_EQ(preselected, petrov);
    EXPECT_EQ(GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                      QStringLiteral("SelectedPatient"), 0),
              -1);
}

// English texts are compared word for word. For the Russian and Ukrainian documents, only window
// titles and the second column header are checked to be non-empty.
TEST_F(Directories, FormsTakeTheirTextsInEveryLanguage) {
    const struct {
        const char* File;
        const char* Patients;
        const char* Doctor;
    } cases[] = {{"eng.xml", "Patients", "Institution"}};
    for (const auto& c : cases) {
        // The forms are built inside the scope of a TLanguageScope for this document, so their
        // texts come from it.
        test::TLanguageScope language(c.File);
        TPatientsForm patients;
        EXPECT_EQ(patients.windowTitle(), QString::fromUtf8(c.Patients));
        EXPECT_EQ(patients.Action("ClearAction")->text(), QStringLiteral("Clear selection"));
        TDoctorForm doctor;
        EXPECT_EQ(doctor.findChild<QLabel*>("OrganizationLabel")->text(), QString::fromUtf8(c.Doctor));
    }
    for (const char* file : {"rus.xml", "ukr.xml"}) {
        test::TLanguageScope language(file);
        TPatientsForm patients;
        TDoctorsForm doctors;
        TPatientForm patient;
        TDoctorForm doctor;
        for (QWidget* form : std::initializer_list<QWidget*>{&patients, &doctors, &patient, &doctor})
            EXPECT_FALSE(form->windowTitle().isEmpty()) << file;
        EXPECT_FALSE(patients.ListView()->headerItem()->text(1).isEmpty()) << file;
    }
}

} // namespace
} // namespace kestrova
