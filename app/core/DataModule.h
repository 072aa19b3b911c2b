// The program's one door to its local data: the settings database "ZAM.DAT" with its table
// "config" (one row, open while the program runs), the open collection (one "*.edb" file)
// with its tables, the master-detail view of a record's tracks, and the query that runs the
// program's SQL on the collection. The module holds components only; the forms and the
// core's functions work with them.
#pragma once

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/DataLinks.h"

#include <filesystem>
#include <string>

namespace zam::app {

class TDataModule {
public:
    // The database components take the names "ZAM" and "Collection": one module at a time.
    TDataModule();
    ~TDataModule();
    TDataModule(const TDataModule&) = delete;
    TDataModule& operator=(const TDataModule&) = delete;

    TEasyDatabase& ZamDB() { return FZamDB; }
    TEasyDatabase& EasyDB() { return FEasyDB; }
    TEasyTable& ConfigTable() { return FConfigTable; }
    TEasyTable& RecordsTable() { return FRecordsTable; }
    TEasyTable& TracksTable() { return FTracksTable; }
    TEasyTable& ImagesTable() { return FImagesTable; }
    TEasyTable& GroupOrderTable() { return FGroupOrderTable; }
    // The tracks of the current row of RecordsTable.
    TEasyTable& TracksDisplay() { return FTracksDisplay; }
    TEasyQuery& EasyQuery() { return FEasyQuery; }

    TDataSource& RecordSource() { return FRecordSource; }
    TDataSource& TracksSource() { return FTracksSource; }
    TDataSource& ConfigSource() { return FConfigSource; }
    TDataSource& ImagesSource() { return FImagesSource; }
    TDataSource& DisplaySource() { return FDisplaySource; }
    TDataSource& GroupOrderSource() { return FGroupOrderSource; }

    // Connects ZamDB to the settings database and opens ConfigTable (an open one is closed
    // first). A file that does not exist is refused (nothing is created).
    void OpenSettings(const std::filesystem::path& zamDat);
    void CloseSettings();
    bool SettingsOpen() const { return FConfigTable.Active(); }

    // Points EasyDB at the collection file and connects it; the collection open before is
    // closed first. A file that does not exist is refused (nothing is created).
    void OpenCollection(const std::filesystem::path& edb);
    // Closes every table and the query of the collection and disconnects EasyDB.
    void CloseCollection();
    bool CollectionOpen() const { return FCollectionOpen; }
    // The collection file's name without its extension ".edb"; empty while none is open.
    std::string CollectionName() const { return FCollectionName; }
    const std::filesystem::path& CollectionFile() const { return FCollectionFile; }

private:
    TEasyDatabase FZamDB;
    TEasyDatabase FEasyDB;
    TEasyTable FConfigTable;
    TEasyTable FRecordsTable;
    TEasyTable FTracksTable;
    TEasyTable FImagesTable;
    TEasyTable FGroupOrderTable;
    TEasyTable FTracksDisplay;
    TEasyQuery FEasyQuery;
    TDataSource FRecordSource;
    TDataSource FTracksSource;
    TDataSource FConfigSource;
    TDataSource FImagesSource;
    TDataSource FDisplaySource;
    TDataSource FGroupOrderSource;

    bool FCollectionOpen = false;
    std::string FCollectionName;
    std::filesystem::path FCollectionFile;

    void CloseCollectionDataSets();
};

// The collection name of a collection file: its file name without the extension ".edb"
// (any case); a name with another extension keeps it.
std::string CollectionNameOf(const std::filesystem::path& edb);

} // namespace zam::app
