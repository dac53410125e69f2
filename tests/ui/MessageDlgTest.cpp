/*
 * Checks how message-box requests are built and shown: the title picked by dialog kind, button
 * captions and modal results in a fixed order, caller captions replacing the first buttons, and
 * the conversion of a request into a QMessageBox. The fixture installs a scripted presenter in
 * place of the process-wide one, so each request is recorded instead of shown. After each test it
 * puts the previous presenter back.
 */
#include "ui/unMessageDlgEx.h"

#include "support/QtTestApp.h"
#include "ui/yLocl.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

// Captions and titles come from numbered rows of the constant list, so the expectations follow
// whatever language the list holds.
QString Row(int row) {
    return ConstList().GetItems(row);
}

// Records each request and presses the button at fPress.
class TScriptedPresenter : public IMessageBoxPresenter {
public:
    int Show(const TMessageBoxRequest& request) override {
        fShown.push_back(request);
        // Answers the modal result of button fPress; at throws if the request has fewer buttons.
        return request.Buttons.at(fPress).ModalResult;
    }
    std::size_t fPress = 0;
    std::vector<TMessageBoxRequest> fShown;
};

class MessageDlgTest : public ::testing::Test {
protected:
    void SetUp() override { fPrevious = SetMessageBoxPresenter(&fPresenter); }
    void TearDown() override { SetMessageBoxPresenter(fPrevious); }

    QStringList Captions() const {
        QStringList c;
        for (const auto& b : fPresenter.fShown.back().Buttons)
            c << b.Caption;
        return c;
    }

    TScriptedPresenter fPresenter;
    IMessageBoxPresenter* fPrevious = nullptr;
};

TEST_F(MessageDlgTest, TitlesByKindAndButtonRowsInButtonOrder) {
    struct Case {
        TMsgDlgType type;
        int titleRow;
    };
    for (const Case c : {Case{mtWarning, 3000}, Case{mtError, 3001}, Case{mtInformation, 3003},
                         Case{mtConfirmation, 3004}}) {
        MessageDEx("text", c.type, MsgButtons({mbOK, mbCancel}));
        EXPECT_EQ(fPresenter.fShown.back().Title, Row(c.titleRow));
        EXPECT_EQ(Captions(), (QStringList{Row(3007), Row(3008)}));
    }
    // The twelve buttons are passed in shuffled order, but the request holds them in one fixed
    // order, which the expected caption rows and modal results below spell out.
    MessageDEx("text", mtError,
               MsgButtons({mbClose, mbHelp, mbYesToAll, mbNoToAll, mbAll, mbIgnore, mbRetry, mbAbort,
                           mbCancel, mbOK, mbNo, mbYes}));
    QStringList expected;
    for (int row : {3005, 3006, 3007, 3008, 3012, 3013, 3014, 3015, 3016, 3017, 3009, 2840})
        expected << Row(row);
    EXPECT_EQ(Captions(), expected);
    std::vector<int> results;
    for (const auto& b : fPresenter.fShown.back().Buttons)
        results.push_back(b.ModalResult);
    EXPECT_EQ(results, (std::vector<int>{6, 7, 1, 2, 3, 4, 5, 12, 13, 14, 9, 8}));
    // A given title replaces the kind's title; the presenter presses button 0, so the call returns
    // mrOk.
    EXPECT_EQ(MessageDEx("t", mtInformation, MsgButtons({mbOK}), "Own title"), mrOk);
    EXPECT_EQ(fPresenter.fShown.back().Title, "Own title");
}

// Given captions replace the first buttons' captions while the buttons keep their results, so
// pressing "Delete" still answers mrYes. With one caption for three buttons the rest keep their
// row captions, surplus captions are dropped, and an empty title falls back to the kind's title.
TEST_F(MessageDlgTest, GivenCaptionsReplaceTheFirstButtons) {
    fPresenter.fPress = 0;
    EXPECT_EQ(MessageDlgTitle("Confirmation", "Delete?", mtConfirmation, {"Delete", "No"},
                              MsgButtons({mbYes, mbNo})),
              mrYes);
    EXPECT_EQ(Captions(), (QStringList{"Delete", "No"}));
    fPresenter.fPress = 1;
    EXPECT_EQ(MessageDlgTitle("", "?", mtConfirmation, {"Only"}, MsgButtons({mbYes, mbNo, mbCancel})), mrNo);
    EXPECT_EQ(Captions(), (QStringList{"Only", Row(3006), Row(3008)}));
    EXPECT_EQ(fPresenter.fShown.back().Title, Row(3004));
    fPresenter.fPress = 0;
    MessageDlgTitle("", "?", mtWarning, {"a", "b", "surplus"}, MsgButtons({mbOK}));
    EXPECT_EQ(Captions(), QStringList{"a"});
}

// The Qt presenter sets plain text, so markup prints literally and a lone \r becomes a line break.
// Cancel takes the reject role and Escape, the first button is the default, and each button
// carries its modal result in the modalResult property.
TEST(QtMessageBox, PlainTextTitleAndButtons) {
    test::EnsureQApplication();
    const auto request =
        BuildMessageBox("", "<b>not bold</b>\rsecond", mtError, {}, MsgButtons({mbOK, mbCancel}));
    const auto box = TQtMessageBoxPresenter::Create(request);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "<b>not bold</b>\nsecond");
    EXPECT_EQ(box->windowTitle(), Row(3001));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    const QList<QAbstractButton*> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), Row(3007));
    EXPECT_EQ(buttons[1]->text(), Row(3008));
    EXPECT_EQ(box->buttonRole(buttons[1]), QMessageBox::RejectRole);
    EXPECT_EQ(box->escapeButton(), buttons[1]);
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), buttons[0]);
    EXPECT_EQ(buttons[1]->property("modalResult").toInt(), mrCancel);
}

} // namespace
