/*
 * Builds the whole export in memory while the table is open, closes the table, and only then
 * writes the file. Progress runs through a callback that both counts the rows and can stop the
 * work, so a stopped export never reaches the writing step. The file is written under a
 * neighbouring name and renamed into place.
 */
#include "app/core/Export.h"

#include "app/core/DataModule.h"
#include "engine/api/EasyTable.h"
#include "platform/SysUtils.h"
#include "platform/db/Field.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace zam::app {

namespace {

// Rows between two reports of progress.
constexpr int64_t kProgressStep = 500;

// The table opened for the export, closed when the export ends.
struct TOpenTable {
    TEasyTable Table;
    // If this throws, the destructor below does not run, but the member Table is still destroyed.
    TOpenTable(TDataModule& Data, TExportTable Which) {
        if (!Data.CollectionOpen())
            throw Exception("No collection is open.");
        Table.SetDatabaseName(Data.EasyDB().DatabaseName());
        Table.SetTableName(ExportTableName(Which));
        if (Which == TExportTable::Tracks)
            Table.SetIndexName("id");
        Table.Open();
    }
    ~TOpenTable() {
        try {
            Table.Close();
        } catch (...) {
        }
    }
};

} // namespace

std::string ExportTableName(TExportTable Table) {
    return Table == TExportTable::Tracks ? "tracks" : "records";
}

std::vector<std::string> ExportFieldNames(TDataModule& Data, TExportTable Table) {
    TOpenTable open(Data, Table);
    std::vector<std::string> names;
    const TFields& fields = open.Table.Fields();
    for (int32_t k = 0; k < fields.Count(); ++k)
        names.push_back(fields[k]->FieldName());
    return names;
}

// Moves the cursor of Rows and leaves it where the work ended. The fields are looked up once
// before the loop and then read for each row, so Rows must stay open throughout.
std::string ExportText(TDataSet& Rows, const TExportOptions& Options, const TProgressCallback& Progress,
                       bool* Stopped) {
    if (Stopped)
        *Stopped = false;
    std::vector<TField*> fields;
    for (const std::string& name : Options.Fields)
        fields.push_back(Rows.FieldByName(name));
    std::string text;
    if (Options.FieldNamesFirst)
        AppendDelimitedLine(text, Options.Fields, Options.Delimiters);
    const int64_t total = Rows.RecordCount();
    int64_t done = 0;
    std::vector<std::string> values(fields.size());
    for (Rows.First(); !Rows.Eof(); Rows.Next()) {
        for (size_t k = 0; k < fields.size(); ++k)
            values[k] = fields[k]->AsString();
        AppendDelimitedLine(text, values, Options.Delimiters);
        ++done;
        // With 1200 rows the callback hears 500 and 1000 here and 1200 after the loop. Only these
        // calls can stop the export; the answer to the last one is ignored, as the text is then
        // complete.
        if (Progress && done % kProgressStep == 0 && !Progress(done, total)) {
            if (Stopped)
                *Stopped = true;
            return {};
        }
    }
    if (Progress)
        Progress(done, total);
    return text;
}

// The new text goes to the same name with ".part" added, for example list.csv.part, in the same
// folder, so that the rename stays within one file system. An older file of that name is
// overwritten.
void ReplaceFile(const std::filesystem::path& File, const std::string& Text) {
    const std::filesystem::path folder = File.parent_path().empty() ? std::filesystem::path(".") : File.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw Exception("The folder \"" + folder.string() + "\" does not exist.");
    if (std::filesystem::is_directory(File, error))
        throw Exception("\"" + File.string() + "\" is a folder, not a file.");
    std::filesystem::path part = File;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Exception("The file \"" + File.string() + "\" cannot be written.");
        out.write(Text.data(), std::streamsize(Text.size()));
        // Closing flushes what is still buffered, so a full disk may show only now; the stream is
        // therefore tested after the close.
        out.close();
        if (!out) {
            std::filesystem::remove(part, error);
            throw Exception("The file \"" + File.string() + "\" cannot be written.");
        }
    }
    std::filesystem::rename(part, File, error);
    if (error) {
        std::filesystem::remove(part, error);
        throw Exception("The file \"" + File.string() + "\" cannot be replaced.");
    }
}

TExportResult ExportTable(TDataModule& Data, const TExportOptions& Options, const TProgressCallback& Progress) {
    TExportResult result;
    std::string text;
    {
        TOpenTable open(Data, Options.Table);
        text = ExportText(
            open.Table, Options,
            [&](int64_t done, int64_t total) {
                // The row count comes from this callback alone, which is why it is passed on even
                // when the caller gave no Progress. After a stop, Rows tells how many rows had
                // been read, though none were written.
                result.Rows = done;
                return !Progress || Progress(done, total);
            },
            &result.Cancelled);
        // Returning here leaves an existing file untouched; the table is closed on the way out.
        if (result.Cancelled)
            return result;
    }
    ReplaceFile(Options.File, text);
    return result;
}

} // namespace zam::app
