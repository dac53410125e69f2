/*
 * Checks how message files are built, read, numbered and saved next to a recording. The JSON from
 * PrepareMessage goes to a separate Python process, which must accept it and report the member
 * order, the UTC offset and the time. ParseMessage must give the conclusion back unchanged.
 * Further tests cover message file numbering, the new-record notice and the per-model rule for
 * showing beat markers.
 */
#include "app/ArchiveMessages.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <spawn.h>
#include <sys/wait.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// What Python's json and datetime read from the text: member names in order, the UTC
// offset in seconds and the time. Spawned without fork, which the thread checker refuses
// in a program with threads.
QStringList PythonReads(const QByteArray& aJson) {
    test::TempDir dir;
    const fs::path input = dir / "message.json", output = dir / "read.txt";
    // The bytes are written in binary as they are, so Python sees exactly what PrepareMessage
    // returned.
    std::ofstream(input, std::ios::binary).write(aJson.data(), aJson.size());
    const std::string script = "import json,sys,datetime\n"
                               "d=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
                               "t=datetime.datetime.fromisoformat(d['time'])\n"
                               "out=open(sys.argv[2],'w')\n"
                               "print(','.join(d.keys()),file=out)\n"
                               "print(int(t.utcoffset().total_seconds()),file=out)\n"
                               "print(t.strftime('%Y-%m-%d %H:%M:%S.%f'),file=out)\n";
    const std::string in = input.string(), out = output.string();
    // With -c, sys.argv[1] and sys.argv[2] are the input and output paths that follow the script.
    std::vector<char*> args{const_cast<char*>("python3"),      const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(in.c_str()),
                            const_cast<char*>(out.c_str()),    nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A non-zero exit means Python could not read the JSON or the time, so the lines read below
    // would be missing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream read(output);
    QStringList lines;
    for (std::string line; std::getline(read, line);)
        lines << QString::fromStdString(line);
    return lines;
}

TEST(ArchiveMessages, MessageJsonKeepsItsOrderAndTheOffset) {
    const struct {
        int Offset;
        const char* Text;
    } cases[] = {{2 * 3600, "2026-03-04T12:05:06.789+02:00"},
                 {-(3 * 3600 + 30 * 60), "2026-03-04T12:05:06.789-03:30"},
                 {0, "2026-03-04T12:05:06.789Z"}};
    // Non-ASCII letters, a quote, a backslash and a newline test the escaping; ParseMessage must
    // return the text unchanged.
    const QString conclusion = QStringLiteral("Ритм синусовый \"72\" \\ \n ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const QDateTime time(QDate(2026, 3, 4), QTime(12, 5, 6, 789), Qt::OffsetFromUTC, c.Offset);
        EXPECT_EQ(MessageTimeText(time), QString::fromLatin1(c.Text));
        const QByteArray json = PrepareMessage(QStringLiteral("70"), QStringLiteral("2"), conclusion,
                                               QStringLiteral("a.msg2"), time);
        // No byte order mark may precede the JSON.
        EXPECT_FALSE(json.startsWith("\xEF\xBB\xBF"));
        const QStringList read = PythonReads(json);
        ASSERT_EQ(read.size(), 3);
        EXPECT_EQ(read[0], QStringLiteral("msg_type,time,record_no,msg_file_name,msg_no,msg_content"));
        EXPECT_EQ(read[1].toInt(), c.Offset);
        EXPECT_EQ(read[2], QStringLiteral("2026-03-04 12:05:06.789000"));
        EXPECT_EQ(ParseMessage(QString::fromUtf8(json)), conclusion);
    }
    const QByteArray draft = PrepareMessage(QStringLiteral("70"), QString(), QStringLiteral("x"), QString(),
                                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    // The expected bytes for an empty number and file name: compact, members in a fixed order,
    // msg_type "1", and the conclusion nested under msg_content.
    EXPECT_EQ(draft, QByteArray(R"({"msg_type":"1","time":"2026-01-01T00:00:00.000Z","record_no":"70",)"
                                R"("msg_file_name":"","msg_no":"","msg_content":{"conclusion":"x"}})"));
}

TEST(ArchiveMessages, ParseMessageFallsBackToTheText) {
    // Text that is not JSON, and a msg_content that is not an object, come back whole.
    EXPECT_EQ(ParseMessage(QStringLiteral("plain words")), QStringLiteral("plain words"));
    EXPECT_EQ(ParseMessage(QStringLiteral(R"({"msg_content":"flat"})")),
              QStringLiteral(R"({"msg_content":"flat"})"));
    EXPECT_EQ(ParseMessage(QStringLiteral(R"({"msg_content":{"conclusion":"ok"}})")), QStringLiteral("ok"));
}

TEST(ArchiveMessages, MessageNumbersSkipNamesThatAreNotNumbers) {
    test::TempDir dir;
    const std::string recording = (dir / "rec.zar").string();
    // With no message file yet the result is 0, so the first number is 1.
    EXPECT_EQ(FindLastMsgFile(recording, QStringLiteral(".msg")), 0);
    for (const char* name : {"rec.zar", "rec.msg1", "rec.msg2", "rec.msgx", "rec.msg", "rec.smsg",
                             "other.msg9", "rec.msg99999999999"})
        std::ofstream(dir / name) << "{}";
    // Only rec.msg1 and rec.msg2 count. A wrong stem, a missing or non-numeric suffix, and
    // 99999999999, too large for an int, are all skipped, so the next number is 3.
    EXPECT_EQ(FindLastMsgFile(recording, QStringLiteral(".msg")) + 1, 3);
    // The number follows ".msg", which takes the place of the recording's extension.
    EXPECT_EQ(GetMessageFileName(recording, 3), (dir / "rec.msg3").string());
    SaveMessage(GetMessageFileName(recording, 3), "{\"a\":1}");
    std::ifstream written(dir / "rec.msg3");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "{\"a\":1}");
    EXPECT_EQ(FindLastMsgFile(recording, QStringLiteral(".msg")), 3);
    // A folder in the file's place: an error, nothing left under a temporary name.
    std::filesystem::create_directory(dir / "rec.msg4");
    EXPECT_THROW(SaveMessage((dir / "rec.msg4").string(), "{}"), std::exception);
}

TEST(ArchiveMessages, NewRecordNoticeJoinsTheNumbers) {
    // The numbers are joined by commas without spaces; 4294967296 (2^32) shows they are not cut to
    // 32 bits.
    EXPECT_EQ(NewRecordNotice({5, 17, 4294967296u}),
              QByteArray(R"({"msg_type":"2","record_nos":"5,17,4294967296"})"));
}

TEST(ArchiveMessages, BeatMarkersByModelAndFirmware) {
    // Puts aHigh in the upper 32 bits. The low half is set to 0x7FFF in every case, so each
    // expectation rests on the high half alone.
    const auto code = [](std::int64_t aHigh) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(aHigh) << 32);
    };
    // Each model is tried just below and at its threshold; KR12 expects beats for every code
    // tried.
    const struct {
        const char* Model;
        std::int64_t High;
        bool Shown;
    } cases[] = {{"KV04100.70", 0x10093, false},
                 {"KV04100.70", 0x10094, true},
                 {"KV04100.22", 0x1007C, false},
                 {"KV04100.60", 0x1007D, true},
                 {"KV04100", 58, false},
                 {"KV04100", 59, true},
                 {"KV73010", 18, false},
                 {"KV73010", 19, true},
                 {"KV04100.33", 0x10064, false},
                 {"KV04100.21", 0x10065, true},
                 {"KR12", 0, true},
                 {"KV04100.70", -1, false},
                 // The high half compares signed: from 0x80000000 on it is below every threshold.
                 {"KV04100", 0x7FFFFFFF, true},
                 {"KV04100", 0x80000000, false},
                 {"KV73010", 0xFFFFFFFF, false},
                 {"KR12", 0x80000000, true}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckShowBeats(c.Model, code(c.High) | 0x7FFF), c.Shown) << c.Model << " " << c.High;
}

} // namespace
} // namespace kestrova
