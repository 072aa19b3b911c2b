// The record list of the main window as data: the list layouts of table "grouporder",
// the SELECT that reads a layout's columns, and the rows the grid shows (merged, bold
// group rows over the records, each record's id in a hidden last column), the alphabet
// buttons with the row where each letter begins, the search list of the group values
// and the cover strip's items with their grade icons. The forms only show what
// BuildRecordList made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
class TEasyQuery;
class TEasyTable;
} // namespace zam

namespace zam::app {

// At most this many columns in a layout (Field1 .. Field11).
inline constexpr int kMaxListColumns = 11;

struct TListColumn {
    std::string Name;
    bool Grouping = false; // Field<k>node is "1": a new value starts a group row
};

struct TListLayout {
    std::string Description;
    bool Active = false; // active is 1
    std::vector<TListColumn> Columns;
};

struct TListLayouts {
    std::vector<TListLayout> Layouts; // in table order
    // The layout in use: the first whose active is 1; the first layout when none is
    // marked (Active false on it then); -1 when the table has no rows.
    int InUse = -1;
};

// Reads every layout of GroupOrder (table "grouporder"): its description, whether it is
// active, and its columns Field1, Field2, ... up to the first empty one (names trimmed),
// at most 11. Opens the dataset when closed and then closes it again.
TListLayouts ReadLayouts(TDataSet& GroupOrder);

// Empty when Layout has columns and every column is a field of "records" (RecordFields,
// compared ignoring the case of A to Z); otherwise the message for the user, naming the
// layout and the column.
std::string CheckLayoutColumns(const TListLayout& Layout, const std::vector<std::string>& RecordFields);

// The list's SELECT, one line each: "SELECT ", every column followed by ", ",
// "gradecover, gradevinyl, id FROM Records ORDER BY ", the columns 1 to n-3 followed by
// ", ", then column n. Raises Exception for a layout without columns.
std::vector<std::string> RecordListSqlLines(const TListLayout& Layout);

// The alphabet button of a first-column value: its first character, the capitals "È"
// and "É" as "E", "Ü" as "U", "Ä" as "A", "Ö" as "O", then a to z as capitals (no other
// letter changes case). Empty for an empty value.
std::string AlphabetCharacter(const std::string& Value);

struct TListCell {
    std::string Text; // HTML: a top-level group value is "<B>value</B>"
    int Span = 1;     // columns merged from this cell on (a group row's value spans to the last shown column)
};

struct TAlphabetButton {
    std::string Letter;
    int Row = 0; // the grid row where the letter begins
};

struct TCoverItem {
    int Id = 0;
    // The record's first "front" picture; none when it has none or its file is missing
    // (the strip's default picture shows).
    std::optional<std::filesystem::path> Picture;
    std::vector<int> GradeIcons; // the icons of gradecover, then gradevinyl (0 "MINT" .. 8 "WORN / FAIR")
};

struct TRecordList {
    // The layout's columns; each row has one cell more, the hidden id cell.
    std::vector<TListColumn> Columns;
    std::vector<std::vector<TListCell>> Rows;
    std::vector<TAlphabetButton> Alphabet;
    // One entry per top-level group row: value + "§" + row, sorted (A to Z ignoring case).
    std::vector<std::string> SearchList;
    std::vector<TCoverItem> Covers; // one per record, in query order

    int ShownColumns() const { return int(Columns.size()); }
    // The text of the hidden id cell: the record's id, empty on a group row.
    const std::string& HiddenId(int Row) const { return Rows[size_t(Row)].back().Text; }
    bool IsGroupRow(int Row) const { return HiddenId(Row).empty(); }
};

// Builds the list of Layout: checks its columns against the fields of table "records"
// of Query's database (Exception with CheckLayoutColumns's message when they do not
// fit), runs the list's SELECT in Query, and reads the front pictures of Images (table
// "images", opened when closed and closed again, read once) found in PictureFolder.
// A picture file that is missing, or an image name that is not a plain file name, gives
// the item no picture.
TRecordList BuildRecordList(TEasyQuery& Query, TEasyTable& Images, const std::filesystem::path& PictureFolder,
                            const TListLayout& Layout);

} // namespace zam::app
