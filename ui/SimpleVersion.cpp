#include "ui/SimpleVersion.h"

#include <QStringList>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#ifndef KESTROVA_FILE_VERSION
#error "KESTROVA_FILE_VERSION must be defined by the build"
#endif

namespace kestrova {

namespace {

constexpr std::string_view cMarkerPrefix = "KESTROVA-FILEVERSION=";
// Kept in the binary so that DetectModuleVersion can read it from the file.
[[gnu::used]] const char cVersionMarker[] = "KESTROVA-FILEVERSION=" KESTROVA_FILE_VERSION;
// Reading stops here; our binaries are far smaller.
constexpr std::uintmax_t cMaxScan = 512u * 1024 * 1024;

// "N.N.N.N" with each part 0..65535, as a version resource holds it.
bool IsFourPartVersion(std::string_view text) {
    const QStringList parts =
        QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())).split('.');
    if (parts.size() != 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& p) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        return ok && !p.isEmpty() && p.size() <= 5 && v <= 65535;
    });
}

} // namespace

QString ProgramVersion() {
    return QString::fromLatin1(cVersionMarker + cMarkerPrefix.size());
}

QString DetectModuleVersion(const std::filesystem::path& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return QStringLiteral("N/A");
    constexpr std::size_t cChunk = 1 << 20;
    constexpr std::size_t cTail = 64; // a marker split between two chunks is still found
    std::string window;
    std::uintmax_t scanned = 0;
    std::string chunk(cChunk, '\0');
    while (in && scanned < cMaxScan) {
        in.read(chunk.data(), static_cast<std::streamsize>(cChunk));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        scanned += got;
        window.append(chunk, 0, got);
        for (std::size_t pos = window.find(cMarkerPrefix); pos != std::string::npos;
             pos = window.find(cMarkerPrefix, pos + 1)) {
            const std::size_t start = pos + cMarkerPrefix.size();
            const std::size_t end = window.find('\0', start);
            if (end == std::string::npos) break; // may continue in the next chunk
            const std::string_view version(window.data() + start, end - start);
            if (IsFourPartVersion(version))
                return QString::fromLatin1(version.data(), static_cast<qsizetype>(version.size()));
        }
        if (window.size() > cTail) window.erase(0, window.size() - cTail);
    }
    return QStringLiteral("N/A");
}

} // namespace kestrova
