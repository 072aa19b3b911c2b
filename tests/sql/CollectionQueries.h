// A folder collection "coll" in a temporary folder and the queries a test runs against it,
// with the readers the SQL tests share: a dataset's rows as text and the native code of an
// error.
#pragma once

#include "tests/support/NativeError.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {

using TRows = std::vector<std::string>;

// The rows of an open dataset from the first, fields joined by "|", a NULL as "-".
inline TRows RowsOf(TDataSet& DataSet) {
    TRows rows;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
        std::string row;
        for (int32_t i = 0; i < DataSet.FieldCount(); ++i) {
            const TField& f = *DataSet.Fields()[i];
            row += (i ? "|" : "") + (f.IsNull() ? std::string("-") : f.AsString());
        }
        rows.push_back(row);
    }
    return rows;
}

class TCollectionQueries : public ::testing::Test {
protected:
    TCollectionQueries() {
        EngineStartup();
        db = std::make_unique<TEasyDatabase>();
        db->SetDatabaseName("coll");
        db->SetDirectory(dir.str());
    }
    ~TCollectionQueries() override {
        queries.clear();
        db.reset();
        EngineShutdown();
    }

    // Records: id, Artist, Title, Released, and a Cover BLOB when asked; ids 1 to 5,
    // record 5 (Cluster) released in clusterYear (0: without a year).
    static void CreateRecords(int clusterYear = 0, bool withCover = false) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("records");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Artist", ftString, 30);
        t.FieldDefs().Add("Title", ftString, 40);
        t.FieldDefs().Add("Released", ftInteger);
        if (withCover)
            t.FieldDefs().Add("Cover", ftBlob);
        t.CreateTable();
        t.Open();
        const struct {
            const char *artist, *title;
            int year;
        } rows[] = {{"Can", "Tago Mago", 1971}, {"Can", "Ege Bamyasi", 1972}, {"Neu!", "Neu! 75", 1975},
                    {"Faust", "Faust IV", 1973}, {"Cluster", "Zuckerzeit", clusterYear}};
        for (const auto& r : rows) {
            t.Append();
            t.FieldByName("Artist")->SetAsString(r.artist);
            t.FieldByName("Title")->SetAsString(r.title);
            if (r.year)
                t.FieldByName("Released")->SetAsInteger(r.year);
            t.Post();
        }
    }

    struct TTrack {
        int record;
        const char* song;
    };
    // Tracks: id, RecordId (NULL for record 0), Song.
    static void CreateTracks(std::initializer_list<TTrack> rows) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("tracks");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("RecordId", ftInteger);
        t.FieldDefs().Add("Song", ftString, 40);
        t.CreateTable();
        t.Open();
        for (const TTrack& r : rows) {
            t.Append();
            if (r.record)
                t.FieldByName("RecordId")->SetAsInteger(r.record);
            t.FieldByName("Song")->SetAsString(r.song);
            t.Post();
        }
    }

    // A query on the collection, kept until the test ends.
    TEasyQuery& Query(const std::string& sql) {
        auto& q = *queries.emplace_back(std::make_unique<TEasyQuery>());
        q.SetDatabaseName("coll");
        q.SetSQL(sql);
        return q;
    }
    // The tables of the memory database, where result tables left behind would show.
    static std::vector<std::string> MemoryTables() {
        std::vector<std::string> names;
        GetDefaultSession()->GetTableNames("MEMORY", "", names);
        return names;
    }
    TRows Select(const std::string& sql) {
        TEasyQuery& q = Query(sql);
        q.Open();
        return RowsOf(q);
    }

    TTempFolder dir;
    std::unique_ptr<TEasyDatabase> db;
    std::vector<std::unique_ptr<TEasyQuery>> queries;
};

} // namespace zam::test
