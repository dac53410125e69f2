#pragma once
// The conclusion messages of the archive window: the message JSON with its member order,
// the ".msg"N files beside a recording, the text of a stored message, the new-record
// notice, and which recorders' beat markers are worth showing.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr int cConclusionLimit = 1'990;
inline constexpr int cMaxSenderAddress = 100;

// The local time in ISO 8601 with milliseconds and its UTC offset, "Z" at 0.
QString MessageTimeText(const QDateTime& aTime);
// The message as compact UTF-8 JSON: "msg_type" "1", "time", "record_no", "msg_file_name",
// "msg_no", then "msg_content" {"conclusion"}, in this order.
QByteArray PrepareMessage(const QString& aRecordNo, const QString& aMsgNo, const QString& aConclusion,
                          const QString& aMsgFileName, const QDateTime& aTime);
// The "conclusion" of a message's "msg_content"; the text itself when it is not such JSON.
QString ParseMessage(const QString& aText);
// The largest N of the files named as the recording with the extension aExt followed by
// N; a part after aExt that is not a number counts as -1; 0 when there is none larger.
int FindLastMsgFile(const std::string& aRecordingFile, const QString& aExt);
// The recording's name with its extension replaced by ".msg" and N.
std::string GetMessageFileName(const std::string& aRecordingFile, int aMsgNo);
// Writes the file under a temporary name and renames it over the target; raises
// EKestrovaError with the reason when it cannot.
void SaveMessage(const std::string& aFileName, const QByteArray& aText);
// {"msg_type": "2", "record_nos": the numbers joined by commas}.
QByteArray NewRecordNotice(const std::vector<std::uint64_t>& aRecordNos);
// Whether the recorder's firmware (the high 32 bits of its version code) marks beats.
bool CheckShowBeats(const std::string& aModel, std::int64_t aFwVersionCode);

} // namespace kestrova
