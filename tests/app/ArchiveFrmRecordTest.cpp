/*
 * Tests the record side of the archive window: showing a selected recording and its info, the
 * conclusion editor and its drafts, sending conclusions as pushes, message files and delivery
 * receipts, and the pushes about new recordings. ArchiveRecord writes recordings into the archive
 * folder with Write. It also points the online settings at a local HTTPS server and answers that
 * server's two push routes. A test opens the window, selects rows with Select, types with Type and
 * waits with WaitMessages, then checks the client database, the files in the folder and the
 * requests the server received. fSendDelay holds the send route back, so a test can act while a
 * send is still running.
 */
#include "app/ArchiveFrm.h"

#include "app/ArchiveFrmFixture.h"
#include "app/ArchiveMessages.h"
#include "archive/online/OnlineSettings.h"
#include "platform/settings/RegFunc.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "support/CommitCount.h"
#include "support/FakeEcgSignal.h"
#include "support/FirstLine.h"
#include "support/HttpsTestServer.h"
#include "ui/HrView.h"
#include "ui/KV2SigView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::THttpReply;
using test::THttpRequest;

// The header values Write puts into a recording; an empty Sender leaves the recording without a
// sender address.
struct TSenderCard {
    std::uint64_t RecordNo = 1;
    std::string Sender{};
    std::string Conclusion{};
    std::string Model = "KR12";
    std::int64_t FwCode = 0;
    std::string Patient = "Ivanov";
    TDateTime Start = 0; // 0: the card's
    std::string Note{};
};

class ArchiveRecord : public test::ArchiveWindowFixture {
protected:
    ArchiveRecord() {
        // Like all options, NewDelay reaches only windows opened after this, so it is set before
        // any test calls OpenWindow.
        fOptions.NewDelay = 50ms;
        // The push service address and the CA file both come from fServer, so every push of these
        // tests goes to this test's own server.
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushServiceValue,
                              QString::fromStdString(fServer.BaseUrl()));
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cCaFileValue,
                              QString::fromStdString(test::THttpsTestServer::CaFile().string()));
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushProjectIdValue,
                              QStringLiteral("123"));
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushServerKeyValue,
                              QStringLiteral("key"));
        // Groups named "bad..." are unknown to the push service.
        fServer.Route("/fcm/notification", [](const THttpRequest& aRequest) {
            if (aRequest.Query.find("bad") != std::string::npos)
                return THttpReply{400, R"({"error":"x"})", {}, THttpReply::TMode::Normal};
            return THttpReply{200, R"({"notification_key":"K"})", {}, THttpReply::TMode::Normal};
        });
        // Waits for fSendDelay before answering, so a test can act while a send is in flight. The
        // delay is atomic because a test writes it while the route may be reading it.
        fServer.Route("/fcm/send", [this](const THttpRequest&) {
            std::this_thread::sleep_for(fSendDelay.load());
            return THttpReply{200, R"({"success":1})", {}, THttpReply::TMode::Normal};
        });
        // The archive is registered before any window opens, so the scan in OpenWindow lists what
        // Write puts into the folder.
        AddArchive(fArchive);
    }

    std::string Write(const std::string& aName, const TSenderCard& aCard) {
        const fs::path path = fArchive / aName;
        // Order matters: the card, sender, conclusion and recorder fields are set before
        // UpdateHeader writes the header, and only after that is the signal fed in.
        TBsecRecordFile file(path, rfmWrite);
        StartTestRecording(file, test::cCardShape);
        test::ApplyCard(file, test::TRecordingCard{aCard.RecordNo, aCard.Patient, 0, {}, {}, aCard.Note});
        file.SetSenderAddress(aCard.Sender);
        file.SetConclusion(aCard.Conclusion);
        file.SetRecorderModel(aCard.Model);
        file.SetRecorderFwVersionCode(aCard.FwCode);
        // A zero Start keeps the start time that ApplyCard set.
        if (aCard.Start != 0) file.SetStartRecordTime(aCard.Start);
        file.UpdateHeader();
        FeedTestRecording(file, test::cCardShape, 500);
        file.Close();
        return path.string();
    }

    void Select(const std::string& aFileName) {
        // Does the same lookup as SelectListed, but a missing name only adds a non-fatal failure,
        // so the test goes on with the old selection.
        for (std::size_t i = 0; i < fWindow->TableList().size(); ++i) {
            if (fWindow->TableList()[i]->FileName != aFileName) continue;
            fWindow->InvListView()->selectionModel()->setCurrentIndex(
                fWindow->ListModel()->index(static_cast<int>(i), 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
        ADD_FAILURE() << "not listed: " << aFileName;
    }
    // Null when the name is not listed; the tests call this again after each refill instead of
    // keeping the pointer.
    const TFileItem* Item(const std::string& aFileName) const {
        for (const auto& item : fWindow->TableList())
            if (item->FileName == aFileName) return item.get();
        return nullptr;
    }
    std::int64_t RecordId(const std::string& aFileName) {
        return ArchiveClientDB()->FindRecordByFileName(aFileName);
    }
    bool WaitMessages() {
        // Both must hold, because messages being idle would also be true while a send is still
        // running.
        return PumpUntil([this] { return fWindow->MessagesIdle() && !fWindow->SendRunning(); });
    }
    std::vector<std::string> Pushed() const {
        // Only bodies sent to /fcm/send count; the group lookups on /fcm/notification are left
        // out, in the order the server got them.
        std::vector<std::string> bodies;
        for (const auto& request : fServer.Requests())
            if (request.Path == "/fcm/send") bodies.push_back(request.Body);
        return bodies;
    }
    void Type(const QString& aText) {
        // The text is set as a whole rather than typed, and the wait lets the window finish
        // handling the change. A failed ASSERT here ends only Type, not the calling test.
        fWindow->ConclusionMemo()->setPlainText(aText);
        ASSERT_TRUE(WaitMessages());
    }

    test::THttpsTestServer fServer;
    std::atomic<std::chrono::milliseconds> fSendDelay{0ms};
};

TEST_F(ArchiveRecord, TheTrendFillsInAfterThePageAndTheLastChoiceWins) {
    // Ten minutes each, one with a slow heart and one with a fast one.
    const auto write = [this](const std::string& aName, std::uint64_t aRecordNo, std::int32_t aHr) {
        // Each second gets rate samples of 500 and the beats that fall in it. The step is 60000 /
        // aHr milliseconds: 1200 for 50 gives one beat per second, and 480 for 125 gives three, at
        // 0, 480 and 960. The rate moves by second % 3, so the trend has distinct mean, min and
        // max.
        const fs::path path = fArchive / aName;
        TBsecRecordFile file(path, rfmWrite);
        StartTestRecording(file, test::cCardShape);
        test::ApplyCard(file, test::TRecordingCard{aRecordNo, "Ivanov"});
        file.UpdateHeader();
        const std::int32_t rate = test::cCardShape.Rate;
        for (std::int32_t second = 0; second < 600; ++second) {
            file.AddEcgChannelData({TIntArray(static_cast<std::size_t>(rate), 500)}, second * rate, rate);
            TBeatArray beats;
            for (std::int32_t t = second * 1000; t < (second + 1) * 1000; t += 60'000 / aHr)
                beats.push_back(TBeat::Create(t, aHr + second % 3));
            file.AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
        }
        file.Close();
        return path.string();
    };
    // Record numbers 81 and 82 tell the two recordings apart once one of them is shown.
    const std::string slow = write("slow.zar", 81, 50);
    const std::string fast = write("fast.zar", 82, 125);
    OpenWindow();
    fWindow->resize(1100, 760);
    THrView* strip = fWindow->SignalEditor()->HrView();
    // No pump runs between the two selections, so the slow trend gets no chance to be drawn before
    // fast is chosen.
    Select(slow);
    ASSERT_NE(fWindow->VadAzoSignal(), nullptr);
    // The page is shown before any beat is read here; the trend follows.
    EXPECT_TRUE(strip->Lines().Mean.empty());
    Select(fast);
    ASSERT_EQ(fWindow->VadAzoSignal()->Info().RecordId(), 82u);

    // The expected trend comes from the fast recording's own beats, in a second view given the
    // strip's scale, size and start time, so only the data source differs.
    test::TFakeEcgSignal same;
    same.Length = fWindow->VadAzoSignal()->EcgLength();
    same.MeasFreq = fWindow->VadAzoSignal()->EcgMeasFreq();
    same.Beats = TVadAzoSignal(fast).GetBeatChannelBuf(0, strip->TimeLength());
    THrView expected;
    expected.SetPixelsPerMm(strip->Mm());
    expected.resize(strip->size());
    expected.SetStartTime(strip->StartTime());
    expected.SetEcgProcessor(&same);
    ASSERT_FALSE(expected.Lines().Mean.empty());
    // The slow recording's trend never shows, not even for a moment.
    ASSERT_TRUE(PumpUntil([&] {
        // Checked on every pass while beats are pending: at any moment the strip is either empty
        // or already shows the fast trend.
        EXPECT_TRUE(strip->Lines().Mean.empty() || strip->Lines().Mean == expected.Lines().Mean);
        return !strip->BeatsPending();
    }));
    EXPECT_EQ(strip->Lines().Mean, expected.Lines().Mean);
    EXPECT_EQ(strip->Lines().Min, expected.Lines().Min);
    EXPECT_EQ(strip->Lines().Max, expected.Lines().Max);
    EXPECT_EQ(strip->CountY(), expected.CountY());
}

TEST_F(ArchiveRecord, ShowsTheRecordingItsInfoAndBeatMarkers) {
    // a and b differ in record number, conclusion, firmware code and patient; the editor must hide
    // beat markers for a and show them for b.
    const std::string a =
        Write("a.zar", {70, "s1", "Stored", "KV04100.70", std::int64_t{0x10093} << 32, "<b>Bold</b>"});
    const std::string b = Write("b.zar", {71, "s1", "", "KV04100.70", std::int64_t{0x10094} << 32});
    OpenWindow();
    Select(a);
    ASSERT_NE(fWindow->VadAzoSignal(), nullptr);
    EXPECT_EQ(fWindow->SelectedFile(), a);
    EXPECT_FALSE(fWindow->SignalEditor()->ShowBeatMarkers());
    EXPECT_EQ(fWindow->SignalEditor()->EcgProcessor(), fWindow->FilterSignal());
    // Texts from the recording are shown as they stand.
    EXPECT_EQ(qobject_cast<QLineEdit*>(fWindow->InfoField("PatientNameEdit"))->text(),
              QStringLiteral("<b>Bold</b>"));
    // The status panel uses plain text format, so a markup-like patient name is not rendered there
    // either.
    EXPECT_EQ(fWindow->StatusPanel(0)->textFormat(), Qt::PlainText);
    EXPECT_EQ(fWindow->ConclusionMemo()->toPlainText(), QStringLiteral("Stored"));
    Select(b);
    EXPECT_TRUE(fWindow->SignalEditor()->ShowBeatMarkers());
    EXPECT_EQ(qobject_cast<QLineEdit*>(fWindow->InfoField("PatientNameEdit"))->text(),
              QStringLiteral("Ivanov"));
    fWindow->InvListView()->selectionModel()->clearSelection();
    // Clearing the selection leaves no recording shown: the signal is dropped and the patient and
    // conclusion fields are emptied.
    EXPECT_EQ(fWindow->VadAzoSignal(), nullptr);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(fWindow->InfoField("PatientNameEdit"))->text().isEmpty());
    EXPECT_TRUE(fWindow->ConclusionMemo()->toPlainText().isEmpty());
}

TEST_F(ArchiveRecord, FiltersFollowTheEditorAndTheSettings) {
    // F50 is switched on in the user settings before opening, so the window starts with only the
    // 50 filter.
    SetBoolParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QStringLiteral("F50"), true);
    OpenWindow();
    EXPECT_EQ(fWindow->ViewFilterTypeSet(), FilterBit(ft50));
    EXPECT_EQ(fWindow->SignalEditor()->FilterStatus(), FilterBit(ft50));
    // The change is written back filter by filter: Ads and F75 on, F50 off. F50 is read with a
    // default of true, so reading false proves the value was stored.
    fWindow->HFilterChange(FilterBit(ftAds) | FilterBit(ft75));
    EXPECT_TRUE(GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QStringLiteral("Ads"),
                                         false));
    EXPECT_TRUE(GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QStringLiteral("F75"),
                                         false));
    EXPECT_FALSE(
        GetBoolParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QStringLiteral("F50"), true));
}

TEST_F(ArchiveRecord, ANewRecordingBecomesViewedDespiteARefill) {
    const std::string a = Write("a.zar", {70, "s1"});
    OpenWindow();
    ASSERT_NE(Item(a), nullptr);
    // A freshly scanned recording starts out marked new.
    ASSERT_TRUE(Item(a)->New);
    Select(a);
    fWindow->FillTable(); // a refill while the mark is due
    // The mark lands although a refill came in between. The second FillTable rebuilds the rows, so
    // the last check sees the stored value.
    ASSERT_TRUE(PumpUntil([&] { return Item(a) && !Item(a)->New; }));
    fWindow->FillTable();
    EXPECT_FALSE(Item(a)->New); // stored, not only drawn
}

TEST_F(ArchiveRecord, LeftCountAndSendButton) {
    const std::string a = Write("a.zar", {70, "s1"});
    const std::string none = Write("none.zar", {71, ""});
    OpenWindow();
    Select(a);
    // Left is 1990 minus the text length and turns red only below zero. Send needs a text of 1 to
    // 1990 characters, e.g. 1991 characters give -1, red, and no Send.
    const struct {
        int Length;
        const char* Left;
        bool Red, Send;
    } cases[] = {{0, "1990", false, false},
                 {1, "1989", false, true},
                 {1990, "0", false, true},
                 {1991, "-1", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Length);
        Type(QString(c.Length, 'a'));
        EXPECT_EQ(fWindow->LeftLabel()->text(), QString::fromLatin1(c.Left));
        EXPECT_EQ(fWindow->LeftLabel()->palette().color(QPalette::WindowText) == QColor(Qt::red), c.Red);
        EXPECT_EQ(fWindow->SendButton()->isEnabled(), c.Send);
    }
    // Without a sender address: no send and no drafts, but the count still follows the text.
    Select(none);
    // Four characters leave 1986, and 3900 leave 1990 - 3900 = -1910, in red. Without a sender, no
    // draft row is stored.
    Type(QStringLiteral("text"));
    EXPECT_EQ(fWindow->LeftLabel()->text(), QStringLiteral("1986"));
    EXPECT_FALSE(fWindow->SendButton()->isEnabled());
    Type(QString(3900, 'a'));
    EXPECT_EQ(fWindow->LeftLabel()->text(), QStringLiteral("-1910"));
    EXPECT_EQ(fWindow->LeftLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(ArchiveClientDB()->GetMessages(RecordId(none)).empty());
}

TEST_F(ArchiveRecord, QuickEditsStoreTheLastTextAndClearingDeletesTheDraft) {
    const std::string a = Write("a.zar", {70, "s1"});
    OpenWindow();
    Select(a);
    // Twenty edits follow one another with no wait between them; only the last text reaches the
    // database, as a single draft addressed to the sender.
    for (int i = 1; i <= 20; ++i)
        fWindow->ConclusionMemo()->setPlainText(QStringLiteral("edit %1").arg(i));
    ASSERT_TRUE(WaitMessages());
    const auto messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Draft);
    EXPECT_EQ(ParseMessage(QString::fromStdString(messages[0].Text)), QStringLiteral("edit 20"));
    EXPECT_EQ(messages[0].MessageTo, "s1");
    EXPECT_TRUE(Item(a)->HasMessage && Item(a)->Draft); // the refill after the draft's creation
    // An empty text deletes the draft row and clears the row's message mark.
    Type(QString());
    EXPECT_TRUE(ArchiveClientDB()->GetMessages(RecordId(a)).empty());
    EXPECT_FALSE(Item(a)->HasMessage);
}

// Known fault: the editor kept the text of the recording shown before, and Send wrote it
// into the next one's file and pushed it to its sender.
TEST_F(ArchiveRecord, TheInformationPageLeavesTheWebSiteToNoField) {
    // The extra patient text goes only into the recording; the test then searches every line edit
    // and text box of the window for it.
    const fs::path path = fArchive / "extra.zar";
    {
        TBsecRecordFile file(path, rfmWrite);
        StartTestRecording(file, test::cCardShape);
        test::ApplyCard(file, test::TRecordingCard{70, "Ivanov"});
        file.PatientInfo().SetExtra("Allergic to iodine");
        file.UpdateHeader();
        FeedTestRecording(file, test::cCardShape, 500);
    }
    OpenWindow();
    Select(path.string());
    ASSERT_NE(fWindow->VadAzoSignal(), nullptr);
    ASSERT_EQ(fWindow->VadAzoSignal()->Info().Extra(), "Allergic to iodine");
    for (const QLineEdit* edit : fWindow->findChildren<QLineEdit*>())
        EXPECT_NE(edit->text(), QStringLiteral("Allergic to iodine")) << edit->objectName().toStdString();
    for (const QPlainTextEdit* memo : fWindow->findChildren<QPlainTextEdit*>())
        EXPECT_FALSE(memo->toPlainText().contains(QStringLiteral("Allergic")))
            << memo->objectName().toStdString();
}

TEST_F(ArchiveRecord, AListedRecordingThatCannotBeOpenedStillShowsItsMessages) {
    const std::string a = Write("a.zar", {70, "sa"});
    OpenWindow();
    // One sent message numbered 1 and one draft are stored while the file is still whole, and the
    // window is closed before the file is damaged.
    const std::int64_t id = RecordId(a);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(id, "1", "Sinus rhythm", false, "sa", "", 70));
    ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(id, "", "Draft text", true, "sa", "", 70));
    fWindow.reset();
    // The file is damaged afterwards; its row and messages stay in the archive.
    std::ofstream(a, std::ios::binary | std::ios::trunc) << "BSEC damaged!!";
    OpenWindow();
    Select(a);
    EXPECT_EQ(fWindow->VadAzoSignal(), nullptr);
    // The history still comes from the database even though the recording cannot be opened.
    EXPECT_TRUE(fWindow->ConslusionsMemo()->toPlainText().contains(QStringLiteral("Sinus rhythm")));
    // Nothing to write a conclusion into: the editor stays empty and its draft is kept.
    EXPECT_TRUE(fWindow->ConclusionMemo()->toPlainText().isEmpty());
    EXPECT_FALSE(fWindow->SendButton()->isEnabled());
    const auto messages = ArchiveClientDB()->GetMessages(id);
    // Exactly one draft remains, so selecting a recording that cannot be read does not delete its
    // stored draft.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const TMessageRec& m) { return m.Draft; }),
              1);
}

TEST_F(ArchiveRecord, TheEditorFollowsTheRecordingShown) {
    const std::string a = Write("a.zar", {70, "sa"});
    const std::string b = Write("b.zar", {71, "sb"});
    const std::string c = Write("c.zar", {72, "sc", "Stored for C"});
    OpenWindow();
    // A's draft must not carry over to b, and c shows the conclusion stored in its file; going
    // back to a brings a's draft back.
    Select(a);
    Type(QStringLiteral("About A only"));
    Select(b);
    EXPECT_TRUE(fWindow->ConclusionMemo()->toPlainText().isEmpty());
    EXPECT_FALSE(fWindow->SendButton()->isEnabled());
    Select(c);
    EXPECT_EQ(fWindow->ConclusionMemo()->toPlainText(), QStringLiteral("Stored for C"));
    Select(a);
    EXPECT_EQ(fWindow->ConclusionMemo()->toPlainText(), QStringLiteral("About A only")); // its draft
    // Several rows selected: the recording shown still decides.
    Select(b);
    Type(QStringLiteral("About B"));
    // selectAll leaves b as the current row. The send then goes to b only: one push with b's
    // record number, a b.msg1 file, and b's conclusion in its recording while a's stays empty.
    fWindow->InvListView()->selectAll();
    ASSERT_TRUE(WaitMessages());
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    const auto pushed = Pushed();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NE(pushed[0].find("About B"), std::string::npos);
    EXPECT_NE(pushed[0].find("\"record_no\":\"71\""), std::string::npos);
    EXPECT_TRUE(fs::exists(fArchive / "b.msg1"));
    EXPECT_FALSE(fs::exists(fArchive / "a.msg1"));
    EXPECT_EQ(TVadAzoSignal(a).GetConclusion(), "");
    EXPECT_EQ(TVadAzoSignal(b).GetConclusion(), "About B");
}

// The boxes the window fills open at their first line: on their page's first showing, and
// when the next recording fills them again after the user scrolled them down.
TEST_F(ArchiveRecord, FilledBoxesOpenAtTheirFirstLine) {
    // Forty lines make the note, the conclusion and both stored messages longer than their boxes
    // at 900 by 640. Overflows checks this first, because the first-line check proves nothing for
    // a box that shows everything.
    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << QStringLiteral("Line %1").arg(i);
    const std::string text = lines.join('\n').toStdString();
    TSenderCard card{70, "sa", text};
    card.Note = text;
    const std::string a = Write("a.zar", card);
    card.RecordNo = 71;
    const std::string b = Write("b.zar", card);
    OpenWindow();
    for (const std::string& file : {a, b})
        for (const char* number : {"1", "2"})
            ASSERT_TRUE(ArchiveClientDB()->UpdateMessage(RecordId(file), number, text, false, "sa", "", 70));
    fWindow->resize(900, 640);
    const std::pair<const char*, std::vector<const char*>> pages[] = {
        {"InfoTabSheet", {"NoteMemo"}}, {"ConclusionTabSheet", {"ConclusionMemo", "ConslusionsMemo"}}};
    for (const std::string& file : {a, b}) {
        SCOPED_TRACE(file);
        Select(file);
        for (const auto& [page, boxes] : pages) {
            // Events are processed after each page switch, so each box is laid out before it is
            // checked.
            fWindow->InfoPageControl()->setCurrentWidget(fWindow->findChild<QWidget*>(page));
            QCoreApplication::processEvents();
            for (const char* name : boxes) {
                auto* box = fWindow->findChild<QPlainTextEdit*>(name);
                ASSERT_NE(box, nullptr) << name;
                ASSERT_TRUE(test::Overflows(*box)) << name << " shows all it holds";
                EXPECT_TRUE(test::AtFirstLine(*box));
                // Each box is scrolled to the bottom before the next file, so b's pass shows that
                // refilling moves the box back to its first line.
                box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
            }
        }
    }
}

TEST_F(ArchiveRecord, SendWritesTheFileMarksItSentAndShowsTheHistory) {
    const std::string a = Write("a.zar", {70, "sa"});
    // A stray file with an unnumbered message extension is already in the folder; the first send
    // must still be numbered 1.
    std::ofstream(fArchive / "a.msgx") << "{}";
    OpenWindow();
    Select(a);
    Type(QStringLiteral("Sinus rhythm"));
    fWindow->SendButtonClick();
    // During the send the editor and the Send button are disabled; the editor is enabled again
    // once WaitMessages returns.
    EXPECT_FALSE(fWindow->ConclusionMemo()->isEnabled());
    EXPECT_FALSE(fWindow->SendButton()->isEnabled());
    ASSERT_TRUE(WaitMessages());
    EXPECT_TRUE(fWindow->ConclusionMemo()->isEnabled());
    EXPECT_TRUE(fPresenter.Shown.empty());
    std::ifstream file(fArchive / "a.msg1", std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(json.find("\xEF\xBB\xBF"), std::string::npos);
    // The message file carries its own name and number, matching the stored MessageNo.
    EXPECT_NE(json.find(R"("msg_file_name":"a.msg1","msg_no":"1")"), std::string::npos);
    const auto messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].Draft);
    EXPECT_EQ(messages[0].MessageNo, "1");
    EXPECT_TRUE(fWindow->ConslusionsMemo()->toPlainText().contains(QStringLiteral("Sinus rhythm")));
    // The history separates its entries with a line of 42 dashes.
    EXPECT_TRUE(fWindow->ConslusionsMemo()->toPlainText().contains(QString(42, '-')));
    EXPECT_EQ(TVadAzoSignal(a).GetConclusion(), "Sinus rhythm");
    // A second send numbers on.
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    EXPECT_TRUE(fs::exists(fArchive / "a.msg2"));
}

TEST_F(ArchiveRecord, AFailedSendKeepsTheDraftAndSaysWhy) {
    // English texts are loaded so the message, title and button caption can be compared as
    // strings.
    test::TLanguageScope english("eng.xml");
    // The sender contains "bad", so the server's group lookup answers 400 with error x, and the
    // message box quotes that error.
    const std::string a = Write("a.zar", {70, "bad-sender"});
    OpenWindow();
    Select(a);
    Type(QStringLiteral("Sinus rhythm"));
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].Text, QStringLiteral("Error sending message (x)"));
    EXPECT_EQ(fPresenter.Shown[0].Title, QStringLiteral("Confirmation"));
    ASSERT_EQ(fPresenter.Shown[0].Buttons.size(), 1u);
    EXPECT_EQ(fPresenter.Shown[0].Buttons[0].Caption, QStringLiteral("Ok"));
    // Nothing is written and the draft stays, with the text kept and Send still enabled for
    // another try.
    EXPECT_FALSE(fs::exists(fArchive / "a.msg1"));
    const auto messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Draft);
    EXPECT_EQ(fWindow->ConclusionMemo()->toPlainText(), QStringLiteral("Sinus rhythm"));
    EXPECT_TRUE(fWindow->SendButton()->isEnabled());
}

TEST_F(ArchiveRecord, SendErrorsThatUsedToBeSilent) {
    // Known fault: 101 to 120 characters enabled Send, which then sent nothing and said nothing.
    const std::string longer = Write("long.zar", {70, std::string(101, 's')});
    OpenWindow();
    Select(longer);
    Type(QStringLiteral("Text"));
    EXPECT_TRUE(fWindow->SendButton()->isEnabled());
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_TRUE(fPresenter.Shown[0].Text.startsWith(ConstList().GetItems(34)));
    EXPECT_TRUE(Pushed().empty());
}

TEST_F(ArchiveRecord, AConclusionThatCannotBeStoredIsReported) {
    const std::string a = Write("a.zar", {70, "sa"});
    OpenWindow();
    Select(a);
    Type(QStringLiteral("Text"));
    // The recording can no longer be written where it stands.
    fs::rename(a, fDir / "moved.zar");
    fs::create_directory(a);
    // Saving reports one error. The send then reports a second one and pushes nothing.
    fWindow->SaveConclusionButtonClick();
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    EXPECT_EQ(fPresenter.Shown.size(), 2u);
    EXPECT_TRUE(Pushed().empty());
}

// Known fault: a message file that cannot be written after the push went unmentioned.
TEST_F(ArchiveRecord, AnUnwritableMessageFileIsReportedAndTheMessageStaysSent) {
    const std::string a = Write("a.zar", {70, "sa"});
    // A folder named a.msg1 blocks the message file while the push still goes out. The box must
    // name the file, and the message is stored as sent.
    fs::create_directory(fArchive / "a.msg1");
    OpenWindow();
    Select(a);
    Type(QStringLiteral("Text"));
    fWindow->SendButtonClick();
    ASSERT_TRUE(WaitMessages());
    ASSERT_EQ(fPresenter.Shown.size(), 1u);
    EXPECT_TRUE(fPresenter.Shown[0].Text.contains(QStringLiteral("a.msg1")));
    const auto messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].Draft);
}

TEST_F(ArchiveRecord, AWindowClosedDuringASendStillCompletesIt) {
    const std::string a = Write("a.zar", {70, "sa"});
    OpenWindow();
    Select(a);
    Type(QStringLiteral("Text"));
    const std::int64_t id = RecordId(a);
    // The send route now waits 300 ms, so the window is destroyed while the send is waiting on the
    // server. One Pump afterwards is enough for the file and the sent message to appear, and no
    // box is shown.
    fSendDelay = 300ms;
    fWindow->SendButtonClick();
    fWindow.reset();
    fDispatcher.Pump();
    EXPECT_TRUE(fs::exists(fArchive / "a.msg1"));
    const auto messages = ArchiveClientDB()->GetMessages(id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].Draft);
    EXPECT_TRUE(fPresenter.Shown.empty());
}

TEST_F(ArchiveRecord, NewRecordNoticesPerSenderAndAFailureEndsTheRound) {
    // The map orders senders: "a-bad" comes first and fails, "b-good" waits.
    // Recent recordings: older ones are not announced.
    const TDateTime now = Now() - 1.0 / 24;
    // Recordings 1 to 4 start an hour ago. 1 comes from a-bad, 2 and 3 from b-good, and 4 has no
    // sender; old.zar keeps its card's start time and is not announced.
    Write("1.zar", {11, "a-bad", "", "KR12", 0, "P", now});
    Write("2.zar", {12, "b-good", "", "KR12", 0, "P", now});
    Write("3.zar", {13, "b-good", "", "KR12", 0, "P", now});
    Write("4.zar", {14, "", "", "KR12", 0, "P", now});
    Write("old.zar", {15, "b-good"});
    OpenWindow();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning(); }));
    // a-bad's group lookup fails, so no push goes out at all; 11, 12 and 13 stay unnotified.
    EXPECT_TRUE(Pushed().empty());
    // The empty sender counts as sent; the failing first one stops the round.
    EXPECT_EQ(ArchiveClientDB()->GetNotNotifiedRecord().size(), 3u);
    // Once the first sender is known, both go out, each with its numbers.
    fs::rename(fArchive / "1.zar", fDir / "1.zar");
    ASSERT_TRUE(PumpUntil([this] { return !IsListed((fArchive / "1.zar").string()); }));
    // With 1.zar gone from the list and 11 marked by hand, the next round reaches b-good, and 12
    // and 13 go out together in one push.
    ArchiveClientDB()->SetRecordNotified("11");
    fWindow->FillTable();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning() && !Pushed().empty(); }));
    const auto pushed = Pushed();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NE(pushed[0].find(R"("record_nos":"12,13")"), std::string::npos);
    EXPECT_TRUE(ArchiveClientDB()->GetNotNotifiedRecord().empty());
}

TEST_F(ArchiveRecord, ARoundMarksItsRecordingsInOneTransactionOrNone) {
    OpenWindow();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning(); }));
    // Recent recordings without a sender (sent at once) that another program stored;
    // the list shows none of them, the round finds them all.
    const auto addRecordings = [](std::uint64_t aFirst, std::uint64_t aLast) {
        // The rows go straight into the database in one Atomic call, under a folder the archive
        // does not list.
        ArchiveClientDB()->Atomic([&](TArchiveTables& t) {
            for (std::uint64_t n = aFirst; n <= aLast; ++n) {
                TRecord record;
                record.FileName = "/elsewhere/" + std::to_string(n) + ".zar";
                record.Registration = Now() - 1.0 / 24;
                record.RecN = n;
                t.Add(record);
            }
        });
    };
    addRecordings(31, 35);
    {
        // TCommitCount counts commits while it lives; marking all five recordings in one commit
        // gives 1.
        test::TCommitCount commits(*ArchiveClientDB());
        fWindow->FillTable();
        ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning(); }));
        EXPECT_TRUE(ArchiveClientDB()->GetNotNotifiedRecord().empty());
        EXPECT_EQ(commits.Commits(), 1);
    }
    // One that cannot be marked leaves the whole round to the next refill.
    addRecordings(41, 45);
    // Marking 45 is refused, so none of 41 to 45 is marked and all five stay for the next refill.
    // With no sender, nothing is pushed either way.
    test::RefuseNotifiedMark(*ArchiveClientDB(), 45);
    fWindow->FillTable();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning(); }));
    EXPECT_EQ(ArchiveClientDB()->GetNotNotifiedRecord().size(), 5u);
    EXPECT_TRUE(Pushed().empty());
}

TEST_F(ArchiveRecord, EndToEndFromTheFolderToTheDeliveryReceipt) {
    test::TLanguageScope english("eng.xml");
    const std::string a = Write("visit.zar", {501, "clinic-7", "", "KR12", 0, "Petrenko"});
    Write("other.zar", {502, "clinic-8", "", "KR12", 0, "Sidorenko"});
    OpenWindow(); // scans the folder
    fWindow->resize(1100, 760);
    ASSERT_NE(Item(a), nullptr);
    EXPECT_EQ(Item(a)->Name, "Petrenko");
    // The editor is grabbed before and after the selection, so a different image shows that the
    // signal was painted.
    const QImage empty = fWindow->SignalEditor()->grab().toImage();
    Select(a);
    ASSERT_NE(fWindow->VadAzoSignal(), nullptr);
    PumpFor(50ms);
    const QImage painted = fWindow->SignalEditor()->grab().toImage();
    EXPECT_NE(painted, empty);
    // Typed, stored into the recording, kept as a draft.
    fWindow->ConclusionMemo()->setFocus();
    // Real key clicks go through the editor's input path, unlike the setPlainText call in Type.
    QTest::keyClicks(fWindow->ConclusionMemo(), QStringLiteral("Sinus rhythm, 72"));
    ASSERT_TRUE(WaitMessages());
    EXPECT_TRUE(fWindow->SaveConclusionButton()->isEnabled());
    // Saving disables the button and writes the text into the recording right away, while the
    // draft row stays until the text is sent.
    fWindow->SaveConclusionButtonClick();
    EXPECT_FALSE(fWindow->SaveConclusionButton()->isEnabled());
    EXPECT_EQ(TVadAzoSignal(a).GetConclusion(), "Sinus rhythm, 72");
    ASSERT_TRUE(WaitMessages());
    auto messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].Draft);
    // Sent to the local server.
    QTest::mouseClick(fWindow->SendButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitMessages());
    EXPECT_TRUE(fPresenter.Shown.empty());
    ASSERT_TRUE(fs::exists(fArchive / "visit.msg1"));
    ASSERT_EQ(Pushed().size(), 1u);
    EXPECT_NE(Pushed()[0].find("Sinus rhythm, 72"), std::string::npos);
    messages = ArchiveClientDB()->GetMessages(RecordId(a));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].Draft);
    // Once sent, the history starts with the sent entry.
    EXPECT_TRUE(fWindow->ConslusionsMemo()->toPlainText().startsWith(QStringLiteral("Sent ")));
    // The receiving side's receipt arrives in the folder.
    const fs::path staged = fDir / "visit.smsg";
    // The receipt is written in the staging folder and renamed in whole. The window then shows it
    // as delivered, renames it to .rsmsg and raises a tray notice.
    std::ofstream(staged) << R"({"msg_no":"1","record_no":"501","time":"2026-03-04T10:00:00Z"})";
    fs::rename(staged, fArchive / "visit.smsg");
    ASSERT_TRUE(PumpUntil(
        [this] { return fWindow->ConslusionsMemo()->toPlainText().contains(QStringLiteral("Delivered ")); }));
    EXPECT_TRUE(fs::exists(fArchive / "visit.rsmsg"));
    EXPECT_FALSE(fs::exists(fArchive / "visit.smsg"));
    EXPECT_EQ(fNotifier.Tray.back(), QStringLiteral("Conclusion delivered"));
}

TEST_F(ArchiveRecord, TypingIntoTheHistoryGoesToTheEditor) {
    const std::string a = Write("a.zar", {70, "sa", "Stored"});
    OpenWindow();
    Select(a);
    // Keys typed into the history box land at the end of the editor's text: "Stored" plus "!x"
    // leaves the cursor at 8. The history box itself stays empty.
    QTest::keyClicks(fWindow->ConslusionsMemo(), QStringLiteral("!x"));
    EXPECT_EQ(fWindow->ConclusionMemo()->toPlainText(), QStringLiteral("Stored!x"));
    EXPECT_EQ(fWindow->ConclusionMemo()->textCursor().position(), 8);
    EXPECT_TRUE(fWindow->ConslusionsMemo()->toPlainText().isEmpty());
    ASSERT_TRUE(WaitMessages());
    // The redirected typing counts as an edit, so Save becomes enabled.
    EXPECT_TRUE(fWindow->SaveConclusionButton()->isEnabled());
}

TEST_F(ArchiveRecord, FlippingIsStoredInTheRecording) {
    const std::string a = Write("a.zar", {70, "sa"});
    OpenWindow();
    Select(a);
    EXPECT_TRUE(fWindow->SignalEditor()->FlipEnabled()); // one channel
    EXPECT_FALSE(fWindow->SignalEditor()->Flip());
    // The flip set in the editor is written through HFlipChangeRequest; a fresh TVadAzoSignal
    // reads it back from the file.
    fWindow->SignalEditor()->SetFlip(true);
    fWindow->HFlipChangeRequest();
    EXPECT_TRUE(TVadAzoSignal(a).GetFlip());
}

TEST_F(ArchiveRecord, ThreeNewRecordingsFromTwoSendersGiveTwoPushes) {
    const TDateTime now = Now() - 1.0 / 24;
    // Sender first has 21 and 23 and sender second has 22, which makes one push per sender.
    Write("1.zar", {21, "first", "", "KR12", 0, "P", now});
    Write("2.zar", {22, "second", "", "KR12", 0, "P", now});
    Write("3.zar", {23, "first", "", "KR12", 0, "P", now});
    OpenWindow();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning() && Pushed().size() == 2; }));
    std::vector<std::string> numbers;
    for (const std::string& body : Pushed())
        numbers.push_back(body.substr(body.find("record_nos")));
    // Sorted because the two pushes may arrive in either order; rfind at position 0 checks that
    // each piece starts with the expected numbers.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers[0].rfind(R"(record_nos":"21,23")", 0), 0u) << numbers[0];
    EXPECT_EQ(numbers[1].rfind(R"(record_nos":"22")", 0), 0u) << numbers[1];
    EXPECT_TRUE(ArchiveClientDB()->GetNotNotifiedRecord().empty());
    // Notified once: the next refill pushes nothing.
    fWindow->FillTable();
    ASSERT_TRUE(PumpUntil([this] { return !fWindow->NewRecNotifyRunning(); }));
    // The count stays at two, so every recording was marked notified once and only once.
    EXPECT_EQ(Pushed().size(), 2u);
}

} // namespace
} // namespace kestrova
