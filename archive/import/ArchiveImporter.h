#pragma once
// Bringing recordings into the archive database and keeping its rows in step with the
// files: one recording's header becomes investigation, patient, doctor and record rows;
// deleted and renamed files delete or rename their record rows. Every call goes to the
// one archive client (ArchiveClientDB) and may run on any thread.

#include "platform/vadazo/VadAzo.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova {

// The bracket around a run of imports (the client's batch update).
void StartImportToDB();
void EndImportToDB();

// Whether a record row has this file name (compared exactly); false when the query fails.
bool CheckFile(const std::string& aFileName);
// The file names of all record rows at once with the file sizes they were read at, for a
// scan that asks CheckFile of every file.
std::unordered_map<std::string, std::int64_t> ImportedFileSizes();

// Whether the file's size is not the one it was read at (a file that is gone: no).
bool FileSizeDiffers(const std::string& aFileName, std::int64_t aReadSize);
// Whether a record row names the file and its size there is not the file's size now: the
// file changed after it was read. False when no row names it or the query fails.
bool ListedWithOtherSize(const std::string& aFileName);

// Deletes every record row whose file is gone, except where the archive folder holding it
// is gone itself (an unmounted or renamed folder keeps its rows, their ids and what hangs
// on them). A row's archive folder is the longest of aArchiveFolders its name starts with,
// else the folder of the file.
void CheckDBFilesExist(const std::vector<std::string>& aArchiveFolders = {});

// Imports one recording, as one operation of the client: 1 when rows were added, 0 when
// its record number is known already. A known recording adds no rows: its row gets the
// Loaded flag, takes the new path when the file it names is gone (a rename nobody
// applied), and, for its own file, the new size and length when the file has grown or
// shrunk since it was read. Raises when the file's size or time cannot be read or the
// database fails.
int ImportRecordToDB(const std::string& aFileName, const TFileInfo& aInfo, bool aLoaded);

// The first record row of the file: deleted (its investigation, patient, doctor and
// messages stay), or given the new name. False when no row has the name.
bool DeleteRecordFromDB(const std::string& aFileName);
bool RenameRecordDB(const std::string& aOldName, const std::string& aNewName);

} // namespace kestrova
