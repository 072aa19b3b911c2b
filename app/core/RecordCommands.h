// What the record commands of the main window (add, edit, delete a record) do with the
// collection's tables and files, without widgets: the rows a record owns in "tracks" and
// "images" removed with its picture files, the files a saved record leaves for deletion, the
// title a new record takes from the list, and the list row where a new title stands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
class TEasyTable;
} // namespace zam

namespace zam::app {

class TDataModule;
struct TListLayout;

// Deletes every row of Tracks (table "tracks") that belongs to record Id. The table is opened
// when closed (and closed again); its filter is switched off afterwards. The rows deleted.
int RemoveRecordTracks(TEasyTable& Tracks, int Id);

struct TRemovedRecordData {
    int Tracks = 0;
    int Images = 0;
};

// Removes what record Id owns besides its own row: its "tracks" rows, its "images" rows and
// their picture files in CoverFolder. A picture file that is missing or cannot be deleted is
// left alone; its row goes all the same.
TRemovedRecordData RemoveRecordData(TDataModule& DM, const std::filesystem::path& CoverFolder, int Id);

// Deletes record Id from DM's RecordsTable (which must be in browse state) with its tracks,
// covers and picture files (RemoveRecordData). False, and nothing touched, when the table has
// no such record.
bool DeleteRecordWithData(TDataModule& DM, const std::filesystem::path& CoverFolder, int Id);

// Deletes the files a saved record leaves behind (the sources of covers moved into the
// collection) and empties the list; a file that cannot be deleted stays without a word.
void DeleteListedFiles(std::vector<std::string>& Files);

// The value of a group row's cell of the record list: a top-level group value is written
// between "<B>" and "</B>" (those tags are taken off), a lower-level one as it is.
std::string GroupRowValue(const std::string& Cell);

// The grid row of the first entry of SearchList (entries "value§row", sorted) whose value
// begins with Title, the letters a to z compared as capitals; none when no value does, when
// Title is empty, or when the entry's row is not a number.
std::optional<int> SearchListRow(const std::vector<std::string>& SearchList, const std::string& Title);

// What the record list and the cover strip show of the current record of Records: the values
// of the layout's columns and the two grades. None when a column is no field of Records. A
// saved record whose values did not change keeps its row (and its place) in the list.
std::optional<std::vector<std::string>> ListedValues(TDataSet& Records, const TListLayout& Layout);

} // namespace zam::app
