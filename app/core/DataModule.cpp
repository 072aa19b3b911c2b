/*
 * Sets up the program's data components once and then opens and closes them in a fixed order. The
 * constructor ties tables and query to their database by name and data sources to their tables,
 * without opening anything. OpenSettings also opens the "config" table, while OpenCollection
 * connects only the database and leaves its tables to the callers. Both close what was open before
 * they look at the new file, so a refused file leaves nothing open.
 */
#include "app/core/DataModule.h"

#include "engine/api/Errors.h"
#include "platform/AsciiText.h"

namespace zam::app {

namespace {

constexpr const char* kSettingsDatabase = "ZAM";
constexpr const char* kCollectionDatabase = "Collection";

// The name given here is the one SetUpTable passes as database, and that is how a table finds its
// file.
void SetUpDatabase(TEasyDatabase& database, const char* name) {
    database.SetDatabaseName(name);
    database.SetInMemory(false);
    database.SetKeepConnection(false);
}

void SetUpTable(TEasyTable& table, const char* database, const char* name) {
    table.SetDatabaseName(database);
    table.SetTableName(name);
    table.SetAutoIndexes(false);
    table.SetCacheEnabled(true);
    table.BDELikeFilter = false;
}

} // namespace

std::string CollectionNameOf(const std::filesystem::path& edb) {
    const std::string name = edb.filename().string();
    // The length must exceed 4, so a file called just ".edb" keeps its name instead of giving an
    // empty one. "Jazz.EDB" gives "Jazz" and "a.b.edb" gives "a.b".
    if (name.size() > 4 && SameTextAscii(std::string_view(name).substr(name.size() - 4), ".edb"))
        return name.substr(0, name.size() - 4);
    return name;
}

TDataModule::TDataModule() {
    SetUpDatabase(FZamDB, kSettingsDatabase);
    SetUpDatabase(FEasyDB, kCollectionDatabase);
    SetUpTable(FConfigTable, kSettingsDatabase, "config");
    SetUpTable(FRecordsTable, kCollectionDatabase, "records");
    SetUpTable(FTracksTable, kCollectionDatabase, "tracks");
    FTracksTable.SetIndexName("id");
    SetUpTable(FImagesTable, kCollectionDatabase, "images");
    SetUpTable(FGroupOrderTable, kCollectionDatabase, "grouporder");
    // A second component on "tracks": linked by "id" to the record source, it shows the tracks of
    // the current record, while FTracksTable has no master.
    SetUpTable(FTracksDisplay, kCollectionDatabase, "tracks");
    FTracksDisplay.SetIndexFieldNames("id");
    FTracksDisplay.SetMasterFields("id");
    FEasyQuery.SetDatabaseName(kCollectionDatabase);
    FEasyQuery.SetRequestLive(false);
    FEasyQuery.BDELikeFilter = false;

    FRecordSource.SetDataSet(&FRecordsTable);
    FTracksSource.SetDataSet(&FTracksTable);
    FConfigSource.SetDataSet(&FConfigTable);
    FImagesSource.SetDataSet(&FImagesTable);
    FDisplaySource.SetDataSet(&FTracksDisplay);
    FGroupOrderSource.SetDataSet(&FGroupOrderTable);
    FTracksDisplay.SetMasterSource(&FRecordSource);
}

// An exception leaving a destructor ends the program, so each step has its own try and a failure
// in one does not keep the next from running.
TDataModule::~TDataModule() {
    try {
        CloseCollection();
    } catch (...) {
    }
    try {
        CloseSettings();
    } catch (...) {
    }
    try {
        // Members are destroyed in reverse order, the data sources before the tables. The links
        // are cut first so that FTracksDisplay does not keep a master source that is already gone.
        FTracksDisplay.SetMasterSource(nullptr);
        for (TDataSource* source :
             {&FRecordSource, &FTracksSource, &FConfigSource, &FImagesSource, &FDisplaySource, &FGroupOrderSource})
            source->SetDataSet(nullptr);
    } catch (...) {
    }
}

void TDataModule::OpenSettings(const std::filesystem::path& zamDat) {
    CloseSettings();
    std::error_code error;
    if (!std::filesystem::is_regular_file(zamDat, error))
        throw Exception("The settings database \"" + zamDat.string() + "\" does not exist.");
    FZamDB.SetDatabaseFileName(zamDat.string());
    FZamDB.Open();
    // When "config" cannot be opened the database is closed again, so a failed call does not leave
    // it half open.
    try {
        FConfigTable.Open();
    } catch (...) {
        FZamDB.Close();
        throw;
    }
}

void TDataModule::CloseSettings() {
    FConfigTable.Close();
    FZamDB.Close();
}

void TDataModule::OpenCollection(const std::filesystem::path& edb) {
    CloseCollection();
    std::error_code error;
    if (!std::filesystem::is_regular_file(edb, error))
        throw Exception("The collection file \"" + edb.string() + "\" does not exist.");
    FEasyDB.SetDatabaseFileName(edb.string());
    FEasyDB.Open();
    // Set only after Open has succeeded; if it throws, CollectionOpen stays false and the name and
    // file stay empty.
    FCollectionOpen = true;
    FCollectionFile = edb;
    FCollectionName = CollectionNameOf(edb);
}

void TDataModule::CloseCollectionDataSets() {
    // The detail view closes before its master FRecordsTable, so it has no master rows to follow
    // while that one closes.
    FTracksDisplay.Close();
    FEasyQuery.Close();
    FRecordsTable.Close();
    FTracksTable.Close();
    FImagesTable.Close();
    FGroupOrderTable.Close();
}

void TDataModule::CloseCollection() {
    // The data sets go first, as they work through the database connection closed next.
    CloseCollectionDataSets();
    FEasyDB.Close();
    FCollectionOpen = false;
    FCollectionName.clear();
    FCollectionFile.clear();
}

} // namespace zam::app
