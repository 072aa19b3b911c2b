// The export of a table of the open collection to a delimited text file: the chosen fields
// of every row of "records" or "tracks", one line each, with the header line when asked.
#pragma once

#include "app/core/DelimitedText.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
}

namespace zam::app {

class TDataModule;

// Told how many of Total rows are done; returns false to stop the work.
using TProgressCallback = std::function<bool(int64_t Done, int64_t Total)>;

enum class TExportTable { Records = 0, Tracks = 1 };

// The table's name in the collection: "records" or "tracks".
std::string ExportTableName(TExportTable Table);
// The names of the fields of the table, in the table's order.
std::vector<std::string> ExportFieldNames(TDataModule& Data, TExportTable Table);

struct TExportOptions {
    TExportTable Table = TExportTable::Records;
    std::vector<std::string> Fields;
    TDelimiters Delimiters;
    bool FieldNamesFirst = false;
    std::filesystem::path File;
};

struct TExportResult {
    int64_t Rows = 0;
    bool Cancelled = false;
};

// The lines of the export of the rows the open dataset Rows holds, from its first row:
// for each row the values (as text) of Fields, in that order. Returns an empty text
// with Stopped set when Progress stops it.
std::string ExportText(TDataSet& Rows, const TExportOptions& Options, const TProgressCallback& Progress = {},
                       bool* Stopped = nullptr);

// Writes the export of the chosen table of the open collection to Options.File (UTF-8,
// every line ended by CR LF), replacing the file only when all is written; a stopped
// export leaves the file as it was. Tracks go by record and then side and track.
// Raises Exception for a missing folder or a file that cannot be written.
TExportResult ExportTable(TDataModule& Data, const TExportOptions& Options, const TProgressCallback& Progress = {});

// Writes Text to File through a file beside it that then takes its place.
void ReplaceFile(const std::filesystem::path& File, const std::string& Text);

} // namespace zam::app
