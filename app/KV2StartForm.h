#pragma once
// The start window: the archive folders with commands to add, change and remove them and a
// short instruction, shown before the archive window in the viewer mode. Next takes the
// chosen folder (at least one folder must exist); Cancel keeps the archive window closed.

#include <QDialog>
#include <QString>

#include <optional>

class QAction;
class QCheckBox;
class QPushButton;
class QToolBar;
class QTreeWidget;

namespace kestrova {

class TkvArchiveDefList;

inline const QString cShowStartWindowName = QStringLiteral("ShowZarReaderStartWindow");

class TStartForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int cHelpContext = 8200;

    explicit TStartForm(TkvArchiveDefList& aList, QWidget* aParent = nullptr);

    QTreeWidget* ArchiveListView() const { return fArchiveListView; }
    QCheckBox* DontShowStartWindowCheckBox() const { return fDontShowStartWindowCheckBox; }
    QPushButton* NextButton() const { return fNextButton; }
    QPushButton* CancelButton() const { return fCancelButton; }
    QAction* actArchNew() const { return factArchNew; }
    QAction* actArchEdit() const { return factArchEdit; }
    QAction* actArchDel() const { return factArchDel; }

    void NextButtonClick();
    void actArchNewExecute();
    void actArchEditExecute();
    void actArchDelExecute();

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void FillList();
    void AfterEdit(std::optional<int> aRow);
    int FocusedRow() const;

    TkvArchiveDefList& fList;
    int fSelIndex = -1;
    QTreeWidget* fArchiveListView = nullptr;
    QCheckBox* fDontShowStartWindowCheckBox = nullptr;
    QPushButton* fNextButton = nullptr;
    QPushButton* fCancelButton = nullptr;
    QToolBar* fToolBar = nullptr;
    QAction* factArchNew = nullptr;
    QAction* factArchEdit = nullptr;
    QAction* factArchDel = nullptr;
};

} // namespace kestrova
