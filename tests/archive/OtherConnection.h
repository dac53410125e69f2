#pragma once
// Another program's connection to the archive file: plain SQLite with the archive's
// functions and collations, so that it can write to the archive's tables too.

#include <sqlite3.h>

#include <filesystem>

namespace kestrova::test {

class TOtherConnection {
public:
    explicit TOtherConnection(const std::filesystem::path& aFileName);
    ~TOtherConnection();
    TOtherConnection(const TOtherConnection&) = delete;
    TOtherConnection& operator=(const TOtherConnection&) = delete;

    int Exec(const char* aSql);
    const char* ErrorMessage() const { return sqlite3_errmsg(fDb); }
    // Starts a read transaction and keeps its shared lock until Release.
    void HoldRead();
    void Release();
    // True while a writer waits to commit: a new reader is then turned away.
    bool WriterWaits();

private:
    sqlite3* fDb = nullptr;
};

} // namespace kestrova::test
