/*
 * Builds and reads the archive's conclusion messages and names their files. PrepareMessage writes
 * the JSON by hand, escaping each string through JsonText and taking the time from
 * MessageTimeText. ParseMessage pulls the conclusion back out. FindLastMsgFile and
 * GetMessageFileName name the numbered files beside a recording, which SaveMessage writes whole.
 */
#include "app/ArchiveMessages.h"

#include "base/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <limits>

namespace kestrova {

namespace {

QByteArray JsonText(const QString& aText) {
    // Qt escapes only values inside a document, so the text goes into a one-element array whose
    // compact form is ["..."]. Dropping the brackets leaves the quoted, escaped string.
    const QByteArray array = QJsonDocument(QJsonArray{aText}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Decimal digits only, within 32 bits; -1 otherwise.
int MessageNumber(const QString& aText) {
    // Ten digits can still pass 32 bits, and "4294967296" yields -1 below.
    if (aText.isEmpty() || aText.size() > 10) return -1;
    for (QChar c : aText)
        if (c < '0' || c > '9') return -1;
    const qint64 value = aText.toLongLong();
    return value > std::numeric_limits<int>::max() ? -1 : static_cast<int>(value);
}

} // namespace

QString MessageTimeText(const QDateTime& aTime) {
    const QDate d = aTime.date();
    const QTime t = aTime.time();
    QString text = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", d.year(), d.month(), d.day(),
                                     t.hour(), t.minute(), t.second(), t.msec());
    const int offset = aTime.offsetFromUtc();
    if (offset == 0) return text + 'Z';
    const int minutes = std::abs(offset) / 60;
    // An offset of 19800 seconds is 330 minutes, written "+05:30"; -3600 gives "-01:00".
    return text + QString::asprintf("%s%.02d:%.02d", offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

QByteArray PrepareMessage(const QString& aRecordNo, const QString& aMsgNo, const QString& aConclusion,
                          const QString& aMsgFileName, const QDateTime& aTime) {
    // Built by hand: a JSON object of Qt would sort its members.
    return "{\"msg_type\":\"1\",\"time\":" + JsonText(MessageTimeText(aTime)) +
           ",\"record_no\":" + JsonText(aRecordNo) + ",\"msg_file_name\":" + JsonText(aMsgFileName) +
           ",\"msg_no\":" + JsonText(aMsgNo) + ",\"msg_content\":{\"conclusion\":" + JsonText(aConclusion) +
           "}}";
}

QString ParseMessage(const QString& aText) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(aText.toUtf8(), &error);
    // Anything not of the expected shape, from a parse error to a conclusion that is not a string,
    // returns the text unchanged.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return aText;
    const QJsonValue content = doc.object().value(QStringLiteral("msg_content"));
    if (!content.isObject()) return aText;
    const QJsonValue conclusion = content.toObject().value(QStringLiteral("conclusion"));
    return conclusion.isString() ? conclusion.toString() : aText;
}

int FindLastMsgFile(const std::string& aRecordingFile, const QString& aExt) {
    const QFileInfo recording(QString::fromStdString(aRecordingFile));
    const QString prefix = recording.completeBaseName() + aExt;
    int last = 0;
    const QStringList names = recording.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // For the recording "rec01.ecg" and aExt ".msg", the file "rec01.MSG12" counts as 12: the
        // base name must match exactly, the extension in any case. "rec01.msg" leaves an empty
        // number, -1, which the max with 0 drops.
        if (name.size() < prefix.size() || !name.startsWith(recording.completeBaseName()) ||
            name.mid(recording.completeBaseName().size(), aExt.size()).compare(aExt, Qt::CaseInsensitive) !=
                0)
            continue;
        last = std::max(last, MessageNumber(name.mid(prefix.size())));
    }
    return last;
}

std::string GetMessageFileName(const std::string& aRecordingFile, int aMsgNo) {
    const QFileInfo recording(QString::fromStdString(aRecordingFile));
    return recording.dir()
        .filePath(recording.completeBaseName() + QStringLiteral(".msg") + QString::number(aMsgNo))
        .toStdString();
}

void SaveMessage(const std::string& aFileName, const QByteArray& aText) {
    QSaveFile file(QString::fromStdString(aFileName));
    // A short write counts as a failure. Without commit, QSaveFile discards its temporary file, so
    // the target keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(aText) != aText.size() || !file.commit())
        throw EKestrovaError(aFileName + ": " + file.errorString().toStdString());
}

QByteArray NewRecordNotice(const std::vector<std::uint64_t>& aRecordNos) {
    QByteArray numbers;
    for (std::uint64_t no : aRecordNos) {
        if (!numbers.isEmpty()) numbers += ',';
        // Records 1 and 22 give "record_nos":"1,22" as one string; no records give an empty
        // string.
        numbers += QByteArray::number(static_cast<qulonglong>(no));
    }
    return "{\"msg_type\":\"2\",\"record_nos\":\"" + numbers + "\"}";
}

bool CheckShowBeats(const std::string& aModel, std::int64_t aFwVersionCode) {
    // Shifting as unsigned keeps a negative version code from spreading its sign into the high
    // word.
    const auto high = static_cast<std::int32_t>(static_cast<std::uint64_t>(aFwVersionCode) >> 32);
    struct TRule {
        const char* Model;
        std::int32_t Least;
    };
    static const TRule rules[] = {{"KV04100.22", 0x1007D}, {"KV04100.34", 0x1007D}, {"KV04100.35", 0x1007D},
                                  {"KV04100.40", 0x1007D}, {"KV04100.60", 0x1007D}, {"KV04100.70", 0x10094},
                                  {"KV04100", 59},         {"KV73010", 19},         {"KV04100.21", 0x10065},
                                  {"KV04100.33", 0x10065}};
    for (const TRule& rule : rules)
        if (aModel == rule.Model) return high >= rule.Least;
    return true;
}

} // namespace kestrova
