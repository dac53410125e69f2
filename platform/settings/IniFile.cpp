/*
 * Reads and edits INI text one value at a time. Every public call loads the whole file into lines
 * through LoadIni and finds the section header and key line by case-insensitive scans. A read
 * returns the trimmed, unquoted value; a write edits the lines and writes the whole file back.
 * Integers and booleans take the same string path: ParseInteger parses them on read, and they are
 * written as decimal text. No state is kept between calls beyond the file name.
 */
#include "platform/settings/IniFile.h"

#include "base/Debug.h"
#include "base/Errors.h"
#include "base/FileStream.h"
#include "base/TextCodec.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

namespace {

// LineBreak and Bom let a rewrite keep the file's line ends and its byte order mark.
struct TIniText {
    std::vector<QString> Lines;
    std::string LineBreak = "\n";
    bool Bom = false;
    bool Usable = true; // false when the file exists but is too large or unreadable
};

TIniText LoadIni(const std::filesystem::path& fileName) {
    TIniText ini;
    std::optional<Bytes> read;
    try {
        // An absent file (nullopt) gives an empty, usable text, so a write creates it; a throw,
        // such as for a file above cMaxFileSize, marks it unusable.
        read = ReadRegularFile(fileName, TIniFile::cMaxFileSize);
    } catch (const EKestrovaError& e) {
        DebugMsg(std::string("INI file is not read: ") + e.what());
        ini.Usable = false;
        return ini;
    }
    if (!read) return ini;
    const Bytes& bytes = *read;
    const std::string raw(bytes.begin(), bytes.end());
    std::string text;
    if (auto decoded = DecodeBomText(bytes)) {
        ini.Bom = true;
        text = std::move(*decoded);
    } else {
        // Files written by hand may still be in the ANSI code page.
        text = IsValidUtf8(raw) ? raw : AnsiToUtf8(raw);
    }
    // One CRLF anywhere makes every rewritten line end in CRLF.
    if (text.find("\r\n") != std::string::npos) ini.LineBreak = "\r\n";
    for (const auto& line : SplitTextLines(text))
        ini.Lines.push_back(QString::fromStdString(line));
    return ini;
}

std::optional<QString> SectionName(const QString& line) {
    const QString t = line.trimmed();
    // Only a trimmed line wrapped in brackets is a header, and its name is trimmed too: "[ Main ]"
    // names Main.
    if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']')) return std::nullopt;
    return t.mid(1, t.size() - 2).trimmed();
}

bool IsComment(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(';') || t.startsWith('#');
}

// Index of the section header, or -1.
int FindSection(const TIniText& ini, const QString& section) {
    for (std::size_t i = 0; i < ini.Lines.size(); ++i) {
        const auto name = SectionName(ini.Lines[i]);
        // The first matching header wins, so a later section of the same name is never read or
        // written.
        if (name && name->compare(section.trimmed(), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    }
    return -1;
}

// One past the last line of the section that starts at header.
std::size_t SectionEnd(const TIniText& ini, int header) {
    std::size_t i = static_cast<std::size_t>(header) + 1;
    // A section ends at the next header or at the end of the file.
    while (i < ini.Lines.size() && !SectionName(ini.Lines[i]))
        ++i;
    return i;
}

std::optional<std::size_t> FindKey(const TIniText& ini, int header, const QString& key) {
    const std::size_t end = SectionEnd(ini, header);
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        const QString& line = ini.Lines[i];
        const auto eq = line.indexOf('=');
        // Lines without '=' and comment lines are skipped, so ";a=1" never matches key a.
        if (eq < 0 || IsComment(line)) continue;
        if (line.left(eq).trimmed().compare(key.trimmed(), Qt::CaseInsensitive) == 0) return i;
    }
    return std::nullopt;
}

std::optional<QString> ReadValue(const std::filesystem::path& fileName, const QString& section,
                                 const QString& key) {
    const TIniText ini = LoadIni(fileName);
    const int header = FindSection(ini, section);
    if (header < 0) return std::nullopt;
    const auto line = FindKey(ini, header, key);
    if (!line) return std::nullopt;
    const QString& text = ini.Lines[*line];
    // Everything after the first '=' is the value, so "path = a=b" reads "a=b". One pair of
    // matching quotes, single or double, is removed: "\"x\"" gives x, while "\"x" stays as it is.
    QString value = text.mid(text.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

bool HasLineBreak(const QString& text) {
    return text.contains('\r') || text.contains('\n');
}

bool WriteValue(const std::filesystem::path& fileName, const QString& section, const QString& key,
                const QString& value) {
    // A line break would end the line early and let the rest add keys or sections.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    TIniText ini = LoadIni(fileName);
    // An unusable file is left untouched rather than replaced by the few lines known.
    if (!ini.Usable) return false;
    const QString line = key.trimmed() + '=' + value;
    const int header = FindSection(ini, section);
    if (header < 0) {
        // A missing section is appended at the end of the file, with the key as its only line.
        ini.Lines.push_back('[' + section.trimmed() + ']');
        ini.Lines.push_back(line);
    } else if (const auto existing = FindKey(ini, header, key)) {
        const QString& old = ini.Lines[*existing];
        // The key keeps its stored spelling, trimmed; only the text after '=' changes.
        ini.Lines[*existing] = old.left(old.indexOf('=')).trimmed() + '=' + value;
    } else {
        // After the section's last non-blank line, so a blank separator stays in place.
        std::size_t at = SectionEnd(ini, header);
        while (at > static_cast<std::size_t>(header) + 1 && ini.Lines[at - 1].trimmed().isEmpty())
            --at;
        ini.Lines.insert(ini.Lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
    // Lines are joined with the break style found and written as UTF-8, so a file read in the ANSI
    // code page is written back as UTF-8.
    std::string text = ini.Bom ? "\xEF\xBB\xBF" : "";
    for (const auto& l : ini.Lines)
        text += l.toStdString() + ini.LineBreak;
    try {
        const Bytes bytes(text.begin(), text.end());
        // Any EKestrovaError from the write becomes a false result.
        WriteFileAtomically(fileName, bytes);
    } catch (const EKestrovaError&) {
        return false;
    }
    return true;
}

std::optional<std::int32_t> ParseInteger(const QString& text) {
    QString t = text.trimmed();
    bool negative = false;
    // One sign may come first: "-$10" and "-0x10" both give -16. A second sign after the prefix,
    // as in "$-5", is refused by the check below.
    if (t.startsWith('-') || t.startsWith('+')) {
        negative = t.front() == '-';
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith('$')) {
        base = 16, t = t.mid(1);
    } else if (t.startsWith("0x", Qt::CaseInsensitive)) {
        base = 16, t = t.mid(2);
    }
    if (t.isEmpty() || t.front() == '-' || t.front() == '+') return std::nullopt;
    bool ok = false;
    // toLongLong must take the whole rest of the text, so "12abc" or "1.5" fail and give the
    // default.
    const qlonglong v = t.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    const qlonglong signedValue = negative ? -v : v;
    // The range is checked after the sign is applied: "2147483648" fails while "-2147483648" fits.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(signedValue);
}

} // namespace

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    return ReadValue(fFileName, section, key).value_or(defaultValue);
}

std::int32_t TIniFile::ReadInteger(const QString& section, const QString& key,
                                   std::int32_t defaultValue) const {
    const auto text = ReadValue(fFileName, section, key);
    if (!text) return defaultValue;
    return ParseInteger(*text).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // The default travels as 1 or 0, so a missing or unparsable value returns it unchanged; "2" or
    // "-1" read true.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    return WriteValue(fFileName, section, key, value);
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
    return WriteValue(fFileName, section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    return WriteValue(fFileName, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace kestrova
