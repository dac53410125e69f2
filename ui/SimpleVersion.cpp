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

constexpr std::string_view kMarkerPrefix = "KESTROVA-FILEVERSION=";
// Kept in the binary so that DetectModuleVersion can read it from the file.
[[gnu::used]] const char kVersionMarker[] = "KESTROVA-FILEVERSION=" KESTROVA_FILE_VERSION;
// Reading stops here; our binaries are far smaller.
constexpr std::uintmax_t kMaxScan = 512u * 1024 * 1024;

// "N.N.N.N" with each part 0..65535, as a version resource holds it.
bool IsFourPartVersion(std::string_view text) {
    const QStringList parts = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())).split('.');
    if (parts.size() != 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& p) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        return ok && !p.isEmpty() && p.size() <= 5 && v <= 65535;
    });
}

} // namespace

QString ProgramVersion() { return QString::fromLatin1(kVersionMarker + kMarkerPrefix.size()); }

QString DetectModuleVersion(const std::filesystem::path& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return QStringLiteral("N/A");
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kTail = 64; // a marker split between two chunks is still found
    std::string window;
    std::uintmax_t scanned = 0;
    std::string chunk(kChunk, '\0');
    while (in && scanned < kMaxScan) {
        in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        scanned += got;
        window.append(chunk, 0, got);
        for (std::size_t pos = window.find(kMarkerPrefix); pos != std::string::npos;
             pos = window.find(kMarkerPrefix, pos + 1)) {
            const std::size_t start = pos + kMarkerPrefix.size();
            const std::size_t end = window.find('\0', start);
            if (end == std::string::npos) break; // may continue in the next chunk
            const std::string_view version(window.data() + start, end - start);
            if (IsFourPartVersion(version)) return QString::fromLatin1(version.data(), static_cast<qsizetype>(version.size()));
        }
        if (window.size() > kTail) window.erase(0, window.size() - kTail);
    }
    return QStringLiteral("N/A");
}

} // namespace kestrova
