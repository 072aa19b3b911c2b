/*
 * Deletes a record together with the rows and files it owns, and answers small questions about the
 * record list. Deletion runs from the record's own row to its tracks and then its covers, through
 * the tables that TDataModule hands out. The text functions read what BuildRecordList wrote: the
 * bold tags of a top-level group cell and the "value§row" entries of the search list.
 */
#include "app/core/RecordCommands.h"

#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/RecordList.h"
#include "app/core/TableUse.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <charconv>
#include <system_error>

namespace zam::app {

namespace {

char Capital(char C) {
    return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C;
}

bool BeginsWithIgnoringAtoZ(const std::string& Text, const std::string& Start) {
    if (Text.size() < Start.size())
        return false;
    // The size test above keeps Text[i] in range. Bytes outside a to z must match exactly.
    for (size_t i = 0; i < Start.size(); ++i)
        if (Capital(Text[i]) != Capital(Start[i]))
            return false;
    return true;
}

} // namespace

int RemoveRecordTracks(TEasyTable& Tracks, int Id) {
    TTableUse use(Tracks);
    Tracks.SetFilter("id = " + std::to_string(Id));
    Tracks.SetFiltered(true);
    int deleted = 0;
    Tracks.First();
    // There is no Next here: the loop relies on Delete making the following row current, and a
    // Next would skip every second row.
    while (!Tracks.Eof()) {
        Tracks.Delete();
        ++deleted;
    }
    return deleted;
}

TRemovedRecordData RemoveRecordData(TDataModule& DM, const std::filesystem::path& CoverFolder, int Id) {
    TRemovedRecordData removed;
    removed.Tracks = RemoveRecordTracks(DM.TracksTable(), Id);
    removed.Images = RemoveRecordCovers(DM.ImagesTable(), CoverFolder, Id);
    return removed;
}

bool DeleteRecordWithData(TDataModule& DM, const std::filesystem::path& CoverFolder, int Id) {
    TEasyTable& records = DM.RecordsTable();
    TTableUse use(records);
    if (!records.Locate("id", TVariant(Id), {}))
        return false;
    records.Delete();
    RemoveRecordData(DM, CoverFolder, Id);
    return true;
}

void DeleteListedFiles(std::vector<std::string>& Files) {
    for (const std::string& file : Files) {
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(file), error);
    }
    Files.clear();
}

std::string GroupRowValue(const std::string& Cell) {
    static const std::string open = "<B>", close = "</B>";
    // The size test comes first because Cell.size() - close.size() would wrap around for a cell
    // such as "<B>". "<B>Abba</B>" gives "Abba".
    if (Cell.size() >= open.size() + close.size() && Cell.compare(0, open.size(), open) == 0 &&
        Cell.compare(Cell.size() - close.size(), close.size(), close) == 0)
        return Cell.substr(open.size(), Cell.size() - open.size() - close.size());
    return Cell;
}

std::optional<int> SearchListRow(const std::vector<std::string>& SearchList, const std::string& Title) {
    if (Title.empty())
        return std::nullopt;
    static const std::string mark = "§";
    for (const std::string& entry : SearchList) {
        // The last mark separates the row, so a value may hold "§" itself: "A§B§12" is value "A§B"
        // at row 12.
        const size_t at = entry.rfind(mark);
        if (at == std::string::npos || !BeginsWithIgnoringAtoZ(entry.substr(0, at), Title))
            continue;
        const char* first = entry.data() + at + mark.size();
        const char* last = entry.data() + entry.size();
        int row = 0;
        const auto [end, error] = std::from_chars(first, last, row);
        // The number must fill the rest of the entry. A bad one ends the search instead of trying
        // the next entry.
        if (error != std::errc() || end != last || first == last)
            return std::nullopt;
        return row;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ListedValues(TDataSet& Records, const TListLayout& Layout) {
    std::vector<std::string> values;
    for (const TListColumn& column : Layout.Columns) {
        const TField* field = Records.FindField(column.Name);
        if (!field)
            return std::nullopt;
        values.push_back(field->AsString());
    }
    // The grades follow the columns, so two results compare equal only position by position under
    // the same layout.
    for (const char* grade : {"gradecover", "gradevinyl"}) {
        const TField* field = Records.FindField(grade);
        if (!field)
            return std::nullopt;
        values.push_back(field->AsString());
    }
    return values;
}

} // namespace zam::app
