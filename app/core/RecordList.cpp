/*
 * Turns a stored list layout into the rows, alphabet buttons, search entries and cover items of
 * the record list. ReadLayouts loads the layouts, and BuildRecordList checks one against the
 * fields of "records", runs the SELECT made from it and fills a TRecordList in a single pass over
 * the query. The SELECT fixes the field order that the pass reads by position, so the two must
 * change together. Tables and the query are closed or given back their controls by scope guards,
 * also when an exception is raised.
 */
#include "app/core/RecordList.h"

#include "app/core/FileNames.h"
#include "app/core/Grading.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/StringLists.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace zam::app {
namespace {

std::string Quoted(const std::string& Text) {
    return "\"" + Text + "\"";
}

// A missing field reads like a null one, as empty text, so ReadLayouts can ask for Field1 to
// Field11 whether or not the table has them all.
std::string TextOf(const TDataSet& DataSet, const std::string& Name) {
    const TField* field = DataSet.FindField(Name);
    return field && !field->IsNull() ? field->AsString() : std::string();
}

bool IsActive(const TDataSet& DataSet) {
    const TField* field = DataSet.FindField("active");
    if (!field || field->IsNull())
        return false;
    try {
        return field->AsInteger() == 1;
    } catch (const Exception&) {
        return false; // a text that is no number is not 1
    }
}

// The number of bytes of the UTF-8 character that begins with Lead (1 for a stray byte).
size_t CharacterLength(unsigned char Lead) {
    // The tests run from the highest range down. Continuation bytes (0x80 to 0xBF) and 0xC0, 0xC1
    // and 0xF5 upwards begin no valid character and count as 1; 0xC3, the lead of "É", gives 2.
    if (Lead >= 0xF0 && Lead <= 0xF4)
        return 4;
    if (Lead >= 0xE0)
        return Lead <= 0xEF ? 3 : 1;
    if (Lead >= 0xC2)
        return 2;
    return 1;
}

// The first "front" picture of every record id, in the table's order.
std::map<int, std::string> FrontPictures(TEasyTable& Images) {
    const bool wasOpen = Images.Active();
    // A filter left on would hide rows from this pass. It is not switched on again afterwards.
    if (Images.Filtered())
        Images.SetFiltered(false);
    if (!wasOpen)
        Images.Open();
    TScopeExit closeAgain([&] {
        if (!wasOpen)
            Images.Close();
    });
    Images.DisableControls();
    // Guards run in reverse order, so the controls are enabled again before the table is closed.
    TScopeExit enableAgain([&] { Images.EnableControls(); });
    std::map<int, std::string> pictures;
    const TField* id = Images.FieldByName("id");
    const TField* image = Images.FieldByName("image");
    const TField* tag = Images.FieldByName("tag");
    for (Images.First(); !Images.Eof(); Images.Next()) {
        if (id->IsNull() || tag->AsString() != "front")
            continue;
        // emplace leaves an existing entry alone, which is what makes the first "front" row of an
        // id win over later ones.
        pictures.emplace(id->AsInteger(), image->AsString());
    }
    return pictures;
}

// The names of the regular files in Folder (a link counts by what it points to); none when
// the folder cannot be read. One pass over the folder instead of a look-up per picture.
std::unordered_set<std::string> FilesIn(const std::filesystem::path& Folder) {
    std::unordered_set<std::string> names;
    std::error_code error;
    // The error code is tested before each step, so a folder that cannot be opened gives no names
    // and a failure midway keeps those read so far.
    for (std::filesystem::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            names.insert(it->path().filename().string());
    }
    return names;
}

std::vector<std::string> RecordFieldNamesOf(const std::string& DatabaseName) {
    TEasyTable records;
    records.SetDatabaseName(DatabaseName);
    records.SetTableName("records");
    records.UpdateFieldDefs();
    std::vector<std::string> names;
    for (int i = 0; i < records.FieldDefs().Count(); ++i)
        names.push_back(records.FieldDefs()[i].Name);
    return names;
}

} // namespace

TListLayouts ReadLayouts(TDataSet& GroupOrder) {
    const bool wasOpen = GroupOrder.Active();
    if (!wasOpen)
        GroupOrder.Open();
    TScopeExit closeAgain([&] {
        if (!wasOpen)
            GroupOrder.Close();
    });
    TListLayouts result;
    for (GroupOrder.First(); !GroupOrder.Eof(); GroupOrder.Next()) {
        TListLayout layout;
        layout.Description = TextOf(GroupOrder, "description");
        layout.Active = IsActive(GroupOrder);
        for (int k = 1; k <= kMaxListColumns; ++k) {
            // The first empty name ends the layout: with Field1, Field2 and Field4 filled, only
            // two columns are read.
            const std::string name = Trim(TextOf(GroupOrder, "Field" + std::to_string(k)));
            if (name.empty())
                break;
            layout.Columns.push_back({name, TextOf(GroupOrder, "Field" + std::to_string(k) + "node") == "1"});
        }
        // Only the first active layout sets InUse, because it is no longer negative afterwards.
        // The index is taken before push_back, so it is the position this layout is about to get.
        if (layout.Active && result.InUse < 0)
            result.InUse = int(result.Layouts.size());
        result.Layouts.push_back(std::move(layout));
    }
    if (result.InUse < 0 && !result.Layouts.empty())
        result.InUse = 0;
    return result;
}

std::string CheckLayoutColumns(const TListLayout& Layout, const std::vector<std::string>& RecordFields) {
    if (Layout.Columns.empty())
        return "The list layout " + Quoted(Layout.Description) +
               " has no columns: its first column (Field1) is empty. Choose another layout.";
    // RecordListSqlLines puts the names into the statement unquoted, so BuildRecordList makes this
    // check before it builds the SQL. The first unknown column decides the message.
    for (const TListColumn& column : Layout.Columns) {
        bool known = false;
        for (const std::string& field : RecordFields)
            known = known || SameTextAscii(column.Name, field);
        if (!known)
            return "The list layout " + Quoted(Layout.Description) + " shows the column " + Quoted(column.Name) +
                   ", which is not a field of the records. Choose another layout.";
    }
    return {};
}

std::vector<std::string> RecordListSqlLines(const TListLayout& Layout) {
    if (Layout.Columns.empty())
        throw Exception("The list layout " + Quoted(Layout.Description) + " has no columns");
    const auto& columns = Layout.Columns;
    std::vector<std::string> lines = {"SELECT "};
    for (const TListColumn& column : columns)
        lines.push_back(column.Name + ", ");
    // The three extra fields come right after the layout's columns; BuildRecordList finds them at
    // positions n, n + 1 and n + 2.
    lines.push_back("gradecover, gradevinyl, id FROM Records ORDER BY ");
    // Written as k + 3 < size because size() - 3 would wrap around for short layouts. Five columns
    // sort by columns 1, 2 and 5; three or fewer sort by the last one alone.
    for (size_t k = 0; k + 3 < columns.size(); ++k)
        lines.push_back(columns[k].Name + ", ");
    lines.push_back(columns.back().Name);
    return lines;
}

std::string AlphabetCharacter(const std::string& Value) {
    if (Value.empty())
        return {};
    // The capitals that stand for their base letter; other characters stay as they are.
    static constexpr std::pair<std::string_view, char> kBaseLetters[] = {
        {"\xC3\x88", 'E'}, {"\xC3\x89", 'E'}, {"\xC3\x9C", 'U'}, {"\xC3\x84", 'A'}, {"\xC3\x96", 'O'}};
    // min keeps the view inside Value when the text ends in the middle of a character.
    const std::string_view first(Value.data(),
                                 std::min(Value.size(), size_t(CharacterLength(static_cast<unsigned char>(Value[0])))));
    for (const auto& [capital, base] : kBaseLetters)
        if (first == capital)
            return std::string(1, base);
    // Only a to z change here: "abba" gives "A", while a small "é" stays "é".
    return UpperAscii(std::string(first));
}

TRecordList BuildRecordList(TEasyQuery& Query, TEasyTable& Images, const std::filesystem::path& PictureFolder,
                            const TListLayout& Layout) {
    // The check runs before the query is touched, so a layout that does not fit leaves Query as it
    // was.
    const std::string problem = CheckLayoutColumns(Layout, RecordFieldNamesOf(Query.DatabaseName()));
    if (!problem.empty())
        throw Exception(problem);

    TRecordList list;
    list.Columns = Layout.Columns;
    const int n = int(Layout.Columns.size());
    const std::map<int, std::string> pictures = FrontPictures(Images);
    // The folder is not read at all when no record has a front picture.
    const std::unordered_set<std::string> pictureFiles = pictures.empty() ? std::unordered_set<std::string>() : FilesIn(PictureFolder);

    TStringList sql;
    for (const std::string& line : RecordListSqlLines(Layout))
        sql.Add(line);
    Query.Close();
    Query.SetSQL(sql);
    Query.Open();
    TScopeExit closeQuery([&] { Query.Close(); });
    Query.DisableControls();
    TScopeExit enableControls([&] { Query.EnableControls(); });

    std::vector<const TField*> fields;
    // The fields are looked up once and follow the query's current row: the n shown columns, then
    // gradecover, gradevinyl and id.
    for (int j = 0; j < n + 3; ++j)
        fields.push_back(Query.Fields()[j]);
    auto text = [](const TField* field) { return field->IsNull() ? std::string() : field->AsString(); };

    // Sorted once at the end: its entries differ by their rows, so the order is the same as
    // that of sorted insertion, without moving the list for every group.
    TStringList searchList;
    std::string lastLetter;
    // The last value of each grouping column; none before the first record, so that the
    // first record always starts its groups, whatever its values.
    std::vector<std::optional<std::string>> lastValue(size_t(n), std::nullopt);
    // One cell more than the shown columns, for the hidden id.
    const auto emptyRow = std::vector<TListCell>(size_t(n) + 1);

    for (Query.First(); !Query.Eof(); Query.Next()) {
        // r is the first grid row made for this record: its first group row, or the record's own
        // row when no group begins. The alphabet and search entries point at it.
        const int r = int(list.Rows.size());
        list.Rows.push_back(emptyRow);

        const std::string letter = AlphabetCharacter(text(fields[0]));
        // lastLetter starts empty, so records at the top with an empty first column get no button.
        if (letter != lastLetter) {
            lastLetter = letter;
            list.Alphabet.push_back({letter, r});
        }

        // m counts the group rows made so far for this record. With two grouping columns, a first
        // record puts its groups in rows 0 and 1 and its other columns in row 2; a second one that
        // changes only the inner group takes rows 3 and 4.
        int m = 0;
        for (int j = 0; j < n; ++j) {
            const std::string value = text(fields[size_t(j)]);
            if (!Layout.Columns[size_t(j)].Grouping) {
                list.Rows[size_t(r + m)][size_t(j)].Text = value;
                continue;
            }
            if (lastValue[size_t(j)] == value)
                continue;
            lastValue[size_t(j)] = value;
            TListCell& cell = list.Rows[size_t(r + m)][size_t(j)];
            // The value runs from column j to the last shown column: with n = 5 and j = 1 it spans
            // 4 cells and leaves the hidden id cell out.
            cell.Span = n - j;
            if (j == 0) {
                cell.Text = "<B>" + value + "</B>";
                // The two bytes are "§" in UTF-8, the mark SearchListRow looks for. For column 0,
                // m is still 0, so the group row is r itself.
                searchList.Add(value + "\xC2\xA7" + std::to_string(r));
            } else {
                cell.Text = value;
            }
            ++m;
            // This must stay after the last use of cell: push_back may move the rows and leave
            // that reference dangling.
            list.Rows.push_back(emptyRow);
        }

        const TField* idField = fields[size_t(n) + 2];
        // Only the record's row gets an id. Group rows keep this cell empty, and IsGroupRow tells
        // them apart by that.
        list.Rows[size_t(r + m)][size_t(n)].Text = text(idField);

        TCoverItem item;
        item.Id = idField->IsNull() ? 0 : idField->AsInteger();
        const auto picture = pictures.find(item.Id);
        // The name must match a file's name in the folder exactly, upper and lower case included.
        if (picture != pictures.end() && IsPlainFileName(picture->second) && pictureFiles.count(picture->second))
            item.Picture = PictureFolder / picture->second;
        for (const TField* grade : {fields[size_t(n)], fields[size_t(n) + 1]}) {
            const int icon = GradeIconIndex(text(grade));
            // A grade without an icon is left out, so GradeIcons may hold fewer than two entries.
            if (icon >= 0)
                item.GradeIcons.push_back(icon);
        }
        list.Covers.push_back(std::move(item));
    }

    searchList.SetSorted(true);
    for (int i = 0; i < searchList.Count(); ++i)
        list.SearchList.push_back(searchList[i]);
    return list;
}

} // namespace zam::app
