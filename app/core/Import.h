// The import of a delimited text file into table "records" of the open collection: a
// preview of the file's first rows, the assignment of file columns to fields, and one new
// record per row, each value converted to its field's type and given to the statement as a
// parameter.
#pragma once

#include "app/core/DelimitedText.h"
#include "app/core/Export.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zam::app {

class TDataModule;

// The rows a preview shows besides the header line.
constexpr int kPreviewRows = 4;

struct TImportPreview {
    // One title per column: the header line's values (a blank one and those of columns
    // beyond it as without a header), else "Field " and the column's number from 0.
    std::vector<std::string> Titles;
    // The first rows after the header line, as many as the text has up to the number asked.
    std::vector<std::vector<std::string>> Rows;
};

TImportPreview PreviewImport(std::string_view Text, const TDelimiters& Delimiters, bool FieldNamesFirst,
                             int Rows = kPreviewRows);

// The fields of "records" an import fills, in their order: all but the id, which the
// engine gives each new record.
std::vector<std::string> ImportFieldNames();

// File column Column (from 0) goes into field Field.
struct TColumnAssignment {
    std::string Field;
    int Column = 0;
};

struct TImportOptions {
    TDelimiters Delimiters;
    bool FieldNamesFirst = false;
    std::vector<TColumnAssignment> Assignments;
};

struct TImportResult {
    int64_t Rows = 0;
    bool Cancelled = false;
};

// Adds one record to "records" for every row of Text after the header line. A value that
// its field cannot take (a number, an amount or a date that does not read as one, a text
// longer than the field) is refused with its line before any record is added; a row with
// fewer values leaves the missing ones empty; empty values stay empty (null). Progress may
// stop the import between two records: those added stay.
TImportResult ImportRecords(TDataModule& Data, std::string_view Text, const TImportOptions& Options,
                            const TProgressCallback& Progress = {});
// The same for the text of File (UTF-8, a byte order mark allowed; see ReadTextFile).
TImportResult ImportFile(TDataModule& Data, const std::filesystem::path& File, const TImportOptions& Options,
                         const TProgressCallback& Progress = {});

} // namespace zam::app
