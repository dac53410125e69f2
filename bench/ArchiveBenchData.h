#pragma once
// The archives of the archive list benchmarks: 10,000 or 50,000 recordings in a database
// file of their own, and the sqlite3 command-line shell running one statement on such a
// file, timed by its own "Run Time: real" for the statement alone (process start not
// counted), as a helper and as the body of a benchmark of the list statement.

#include "archive/ArchiveClientDB.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::bench {

inline const char* const cShell = "/usr/bin/sqlite3";
inline const char* const cFolder = "/home/user/Kestrova/Archive/";
inline const char* const cFilter = "иван"; // a lower-case fragment of many patient names
inline constexpr std::size_t cScreenRows = 50;

inline const char* const cSurnames[] = {"ИВАНОВ", "Петренко", "Сидорова", "Коваль",
                                        "Smith",  "Шевченко", "Иваненко", "Мельник"};
inline const char* const cNames[] = {"Иван", "Олена", "Пётр", "Мария", "John", "Тарас", "Анна", "Ірина"};

struct TArchiveFile {
    std::filesystem::path Folder;
    std::unique_ptr<TArchiveClientDB> Db;

    ~TArchiveFile() {
        Db.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
};

inline std::filesystem::path MakeTempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
}

// Recordings spread over two folders, 40 doctors, one patient per two recordings, a
// conclusion on every tenth.
inline TArchiveFile& Archive(int records) {
    static std::map<int, std::unique_ptr<TArchiveFile>> archives;
    auto& slot = archives[records];
    if (slot) return *slot;
    slot = std::make_unique<TArchiveFile>();
    slot->Folder = MakeTempFolder();
    slot->Db = std::make_unique<TArchiveClientDB>(slot->Folder / "ZuArchive.sqlite", CreateArchiveModel());
    slot->Db->StartBatchUpdateDb();
    slot->Db->Atomic([&](TArchiveTables& t) {
        std::vector<std::int64_t> doctors;
        for (int d = 0; d < 40; ++d) {
            TDoctor doctor;
            doctor.DoctorName = std::string("Лікар ") + cSurnames[d % 8] + " " + std::to_string(d);
            doctor.Organization = "Клиника №" + std::to_string(d % 7);
            doctors.push_back(t.Add(doctor));
        }
        std::int64_t patient = 0;
        const TDateTime start = EncodeDate(2015, 1, 1);
        for (int i = 0; i < records; ++i) {
            TInv inv;
            inv.Doctor = doctors[static_cast<std::size_t>(i) % doctors.size()];
            if (i % 2 == 0) {
                TPatient p;
                p.Name = std::string(cSurnames[(i / 2) % 8]) + " " + cNames[(i / 16) % 8] + " " +
                         std::to_string(i);
                p.Doctor = inv.Doctor;
                patient = t.Add(p);
            }
            inv.Patient = patient;
            TRecord r;
            r.Inv = t.Add(inv);
            r.FileName = (i % 4 == 0 ? std::string("/mnt/station/") : std::string(cFolder)) + "rec" +
                         std::to_string(i) + ".zar";
            // Not in insertion order, so the sort has work to do.
            r.Registration = start + static_cast<double>((i * 7919) % records) / 3.0;
            r.RecorderModel = i % 3 == 0 ? "ECG-Holter 3" : "ECG-5";
            r.RecorderNo = "SN" + std::to_string(100000 + i);
            r.RecN = 1'000'000 + static_cast<std::uint64_t>(i);
            r.New = i % 5 == 0;
            t.Add(r);
            if (i % 10 == 0) {
                TMessageRec m;
                m.Rec = r.ID;
                m.RecN = r.RecN;
                m.Text = "{}";
                m.Draft = i % 20 == 0;
                t.Add(m);
            }
        }
    });
    slot->Db->EndBatchUpdateDb();
    return *slot;
}

// A parameter as the shell's ".parameter set" takes it.
inline std::string ShellLiteral(const TSqlValue& value) {
    if (const auto* blob = std::get_if<TSqlBlob>(&value.V)) {
        std::string hex = "X'";
        for (char byte : blob->Bytes) {
            const auto c = static_cast<unsigned char>(byte);
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", c);
            hex += digits;
        }
        return hex + "'";
    }
    const auto& text = std::get<std::string>(value.V);
    if (text.find_first_of("\"\\") != std::string::npos) throw std::runtime_error("unsupported parameter");
    std::string literal = "\"'";
    for (char c : text)
        literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'\"";
}

// Runs the shell on the file with a script on standard input; returns its output.
inline std::string RunShell(const std::filesystem::path& dbFile, const std::filesystem::path& script,
                            const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_APPEND, 0600);
    std::string program = cShell;
    std::string batch = "-batch";
    std::string file = dbFile.string();
    char* argv[] = {program.data(), batch.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cShell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the sqlite3 shell");
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The statement run aRuns times by the shell on the archive's file; the mean seconds of
// a run, or an exception with the shell's output when it failed.
inline double ShellQuerySeconds(const TArchiveFile& aArchive, const TSqlQuery& aQuery, int aRuns = 5) {
    const auto script = aArchive.Folder / "query.sql";
    const auto output = aArchive.Folder / "shell.out";
    {
        std::ofstream s(script);
        s << ".load " << KESTROVA_SQLEXT_PATH << " sqlite3_extension_init\n.parameter init\n";
        for (std::size_t i = 0; i < aQuery.Params.size(); ++i)
            s << ".parameter set ?" << i + 1 << " " << ShellLiteral(aQuery.Params[i]) << "\n";
        s << ".timer on\n.output /dev/null\n";
        for (int i = 0; i < aRuns; ++i)
            s << aQuery.Sql << ";\n";
    }
    const std::string text = RunShell(aArchive.Folder / "ZuArchive.sqlite", script, output);
    std::istringstream lines(text);
    std::string line;
    double total = 0;
    int runs = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Run Time: real ", 0) == 0) {
            total += std::strtod(line.c_str() + 15, nullptr);
            ++runs;
        }
    }
    if (runs != aRuns) throw std::runtime_error("shell failed: " + text.substr(0, 200));
    return total / runs;
}

// The body of a benchmark timing a statement in the shell on the archive of
// aState.range(0) recordings (manual time): the list as one statement unless given
// another. Skipped when the shell is missing or fails; returns the mean seconds of a run
// (0 when skipped).
inline double ShellListStatement(benchmark::State& aState,
                                 const TSqlQuery& aQuery = RecordListQuery(cFolder, cFilter)) {
    if (::access(cShell, X_OK) != 0) {
        aState.SkipWithError("no /usr/bin/sqlite3");
        return 0;
    }
    auto& archive = Archive(static_cast<int>(aState.range(0)));
    double total = 0;
    for (auto _ : aState) {
        try {
            const double seconds = ShellQuerySeconds(archive, aQuery);
            aState.SetIterationTime(seconds);
            total += seconds;
        } catch (const std::exception& e) {
            aState.SkipWithError(e.what());
            return 0;
        }
    }
    return aState.iterations() > 0 ? total / static_cast<double>(aState.iterations()) : 0;
}

} // namespace kestrova::bench
