// Locate and Lookup: the same searches over a table without indexes, with a case-
// sensitive and with a case-insensitive index agree with each other and with a plain
// reading of the options; stored floats and date-times are found exactly; records
// outside the view's window are not found and leave the cursor; an edit stays an edit.
#include "tests/dataset/keys/DatasetTables.h"

#include "engine/dataset/DatasetAccess.h"
#include "platform/AsciiText.h"
#include "platform/db/DateTime.h"

#include <algorithm>
#include <optional>

namespace zam {
namespace {

using test::ErrorOf;

// Checks Locate and Lookup against a small fixed set of rows whose right answers can be worked out
// by hand. Items writes those rows into a new table in array order, so a row's auto-increment id
// is its array position plus one and ids can stand for rows in the checks. For searches by name,
// Expected computes the answer in plain C++ and Located asks the engine, both giving an id or 0.
// The other tests state ids directly, so adding or reordering rows changes their expected numbers.
struct Row {
    std::optional<std::string> name;
    int32_t year;
};

// Spellings that differ only in case, names that begin with another name and repeated years make
// the searches ambiguous on purpose. "apple" without case fits ids 1 and 7, and the lower one must
// win.
const Row kRows[] = {{"apple", 1970},  {"Apple", 1975},        {"applesauce", 1975}, {"Banana", 1980},
                     {"banana split", 1980}, {"cherry", 1990}, {"APPLE", 1970},      {std::nullopt, 1990}};

class Locating : public test::DatasetTables {
protected:
    // Rows in kRows order (ids 1, 2, ...), with the given indexes.
    TEasyDataset& Items(const std::string& table, const TIndexDefinitions& indexes) {
        CreateTable(table,
                    {{"id", ftAutoInc, 0, false},
                     {"Name", ftString, 20, false},
                     {"Year", ftInteger, 0, false},
                     {"Price", ftFloat, 0, false},
                     {"Added", ftDateTime, 0, false}},
                    indexes);
        TEasyDataset& ds = Dataset(table);
        ds.Open();
        for (const Row& row : kRows) {
            ds.Append();
            // A row without a name skips the assignment, so its Name stays NULL. Price and Added
            // stay NULL in all rows until a test sets them.
            if (row.name)
                ds.FieldByName("Name")->SetAsString(*row.name);
            ds.FieldByName("Year")->SetAsInteger(row.year);
            ds.Post();
        }
        // Tests count on starting at id 1; the cursor would otherwise be left on the last row
        // posted.
        ds.First();
        return ds;
    }
    // The id of the first row the options accept for the value; 0 when none.
    static int32_t Expected(const std::string& value, bool partial, bool caseless) {
        for (size_t i = 0; i < std::size(kRows); ++i) {
            const std::optional<std::string>& name = kRows[i].name;
            // An empty value asks for a NULL name. For other values the name is tested before the
            // lambda dereferences it, so the NULL row is never read.
            if (value.empty() ? !name.has_value()
                              : name && [&] {
                                    // Copies, because a partial match cuts the stored name to the
                                    // value's length: "applesauce" against "app" becomes "app". A
                                    // name shorter than the value stays whole and cannot match.
                                    std::string n = *name, v = value;
                                    if (partial && n.size() > v.size())
                                        n.resize(v.size());
                                    return caseless ? SameTextAscii(n, v) : n == v;
                                }())
                return int32_t(i + 1);
        }
        return 0;
    }
    // Goes back to the first row before searching, so one search cannot influence the next. Ids
    // start at 1, which leaves 0 free to mean not found.
    static int32_t Located(TEasyDataset& ds, const std::string& field, const TVariant& value, TLocateOptions options) {
        ds.First();
        return ds.Locate(field, value, options) ? ds.FieldByName("id")->AsInteger() : 0;
    }
};

TEST_F(Locating, ValuesTimesOptionsTimesIndexesAgree) {
    std::vector<TEasyDataset*> tables = {
        &Items("plain", {}),
        &Items("cased", {{"byName", "Name", 0, "", ""}}),
        &Items("caseless", {{"byName", "Name", 0, "", "Name"}}),
    };
    const char* values[] = {"apple", "APPLE", "Apple", "app", "banana", "Banana split", "cherry", "kiwi", ""};
    for (const char* value : values)
        for (bool partial : {false, true})
            for (bool caseless : {false, true}) {
                TLocateOptions options;
                if (partial)
                    options.Include(loPartialKey);
                if (caseless)
                    options.Include(loCaseInsensitive);
                // "banana" shows why all four combinations are needed: whole with case gives 0,
                // partial with case gives 5 ("banana split"), and both caseless forms give 4
                // ("Banana").
                const int32_t expected = Expected(value, partial, caseless);
                for (TEasyDataset* ds : tables)
                    EXPECT_EQ(Located(*ds, "Name", std::string(value), options), expected)
                        << ds->TableName() << " '" << value << "' partial " << partial << " caseless " << caseless;
            }
}

TEST_F(Locating, SeveralFieldsAndTheFirstInTheView) {
    TEasyDataset& ds = Items("items", {{"byYear", "Year", 0, "", ""}});
    // Id 2 has the same year, so matching the first field alone would stop one row too early.
    EXPECT_TRUE(ds.Locate("Year;Name", VarArrayOf({1975, "applesauce"}), {}));
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 3);
    // A comma separates field names as well as a semicolon does. Ids 1 and 7 both fit here.
    EXPECT_TRUE(ds.Locate("Name,Year", VarArrayOf({"apple", 1970}), {loCaseInsensitive}));
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 1);
    ds.SetIndexName("byYear");
    EXPECT_TRUE(ds.Locate("Year", 1970, {}));
    EXPECT_EQ(ds.RecNo(), 1) << "the view's first of the equal run";
    // NULL is a legal search value, but the only row without a name has year 1990, so the pair
    // matches nothing. The unassigned variant further down is refused with an error instead.
    EXPECT_FALSE(ds.Locate("Year;Name", VarArrayOf({1975, TVariant::Null()}), {}));
    EXPECT_TRUE(ds.Locate("id", 6, {}));
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "cherry");
    ds.SetFilter("Year <> 1990");
    ds.SetFiltered(true);
    EXPECT_FALSE(ds.Locate("Name", "cherry", {})) << "hidden by the filter";
    EXPECT_EQ(ErrorOf([&] { ds.Locate("Name", TVariant(), {}); }),
              "TEasyDataset.PrepareAndLocate - Unsupported variant type 0");
    EXPECT_NE(ErrorOf([&] { ds.Locate("Nothing", 1, {}); }), "");
}

TEST_F(Locating, StoredFloatsAndDateTimesAreFoundExactly) {
    const double price = 0.1 + 0.2; // not the 0.3 a short text would give back
    // A leap day with milliseconds, so a stored value rounded to whole seconds would not be found
    // again.
    const TDateTime added = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 12, 345);
    for (const std::string table : {"plain", "indexed"}) {
        SCOPED_TRACE(table);
        TEasyDataset& ds = Items(table, table == "plain" ? TIndexDefinitions{}
                                                         : TIndexDefinitions{{"byPrice", "Price", 0, "", ""},
                                                                             {"byAdded", "Added", 0, "", ""}});
        ASSERT_TRUE(ds.Locate("id", 4, {}));
        ds.Edit();
        ds.FieldByName("Price")->SetAsFloat(price);
        ds.FieldByName("Added")->SetAsDateTime(added);
        ds.Post();
        EXPECT_EQ(Located(ds, "Price", price, {}), 4);
        EXPECT_EQ(Located(ds, "Price", 0.3, {}), 0);
        EXPECT_EQ(Located(ds, "Added", TVariant::FromDateTime(added), {}), 4);
        // Date-times count in days, so this adds a single millisecond, which must already be
        // enough to miss.
        EXPECT_EQ(Located(ds, "Added", TVariant::FromDateTime(added + 1.0 / MSecsPerDay), {}), 0);
    }
}

TEST_F(Locating, RecordsOutsideTheWindowAreNotFoundAndTheCursorStays) {
    struct Case {
        const char* name;
        std::function<void(TEasyDataset&)> setUp;
    };
    const Case cases[] = {
        {"TOP 2", [](TEasyDataset& ds) { TDatasetAccess(ds).SetSQLTopRowCount(-1, 2); }},
        {"from row 7", [](TEasyDataset& ds) { TDatasetAccess(ds).SetSQLTopRowCount(7, -1); }},
        {"DISTINCT Year", [](TEasyDataset& ds) { TDatasetAccess(ds).SetDistinct("Year"); }},
    };
    TEasyDataset& ds = Items("items", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One dataset serves all cases, so the former window is cleared while it is closed;
        // otherwise TOP 2 would still limit the later cases. Here -1 and the empty field name mean
        // no limit.
        ds.Close();
        TDatasetAccess(ds).SetSQLTopRowCount(-1, -1);
        TDatasetAccess(ds).SetDistinct("");
        c.setUp(ds);
        ds.Open();
        const int32_t first = ds.FieldByName("id")->AsInteger();
        const std::vector<std::string> shown = Column(ds, "Name");
        std::string hidden;
        // Takes the first name the window leaves out. With TOP 2 the view shows "apple" and
        // "Apple", so "applesauce" is searched for.
        for (const Row& row : kRows)
            if (row.name && hidden.empty() && std::find(shown.begin(), shown.end(), *row.name) == shown.end())
                hidden = *row.name;
        ASSERT_FALSE(hidden.empty());
        // Starts as true so that a Locate that throws cannot pass for one that found nothing.
        bool found = true;
        EXPECT_EQ(ErrorOf([&] { found = ds.Locate("Name", hidden, {}); }), "");
        EXPECT_FALSE(found);
        EXPECT_EQ(ds.FieldByName("id")->AsInteger(), first);
    }
}

TEST_F(Locating, AnEditStaysAnEditOnTheLocatedRecord) {
    TEasyDataset& ds = Items("items", {});
    ds.Edit();
    ds.FieldByName("Year")->SetAsInteger(1);
    // Moves away with the edit of id 1 still unposted. The year 1 typed there must neither reach
    // the table nor show up in the buffer of the located record.
    ASSERT_TRUE(ds.Locate("Name", "cherry", {}));
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.FieldByName("Year")->AsInteger(), 1990) << "the located record is in the edit buffer";
    ds.FieldByName("Year")->SetAsInteger(2000);
    ds.Post();
    EXPECT_EQ(ds.Lookup("Name", "cherry", "Year").AsInteger(), 2000);
    EXPECT_EQ(ds.Lookup("Name", "apple", "Year").AsInteger(), 1970) << "the first edit was not written";
}

TEST_F(Locating, LookupOfTwoFieldsLeavesTheCursor) {
    TEasyDataset& ds = Items("items", {{"byName", "Name", 0, "", ""}});
    ds.Next();
    ds.Next();
    const TVariant found = ds.Lookup("Name", "Banana", "Year;id");
    ASSERT_TRUE(found.IsArray());
    EXPECT_EQ(found[0].AsInteger(), 1980);
    EXPECT_EQ(found[1].AsInteger(), 4);
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_TRUE(ds.Lookup("Name", "banana", "Year").IsNull()) << "whole values, with case";
    EXPECT_TRUE(ds.Lookup("Name", "Ban", "Year").IsNull());
    // Stepping on proves that the position itself survived, not just the field values: a cursor
    // left on the found row, id 4, would now reach 5.
    ds.Next();
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), 4);
}

TEST(SupportedFieldTypes, TheEngineTypesInTableOrder) {
    const std::vector<TSQLTypeName> types = TEasyDataset::GetSupportedFieldTypes();
    // The count and the entries at the front, at index 3 and at the back are pinned, so supporting
    // another type means updating this test.
    ASSERT_EQ(types.size(), 19u);
    EXPECT_EQ(types.front().fieldType, ftAutoInc);
    EXPECT_STREQ(types[3].description, "Wide String");
    EXPECT_EQ(types.back().fieldType, ftLargeint);
    for (TFieldType type : {ftString, ftBCD, ftBytes, ftLargeint, ftFmtMemo})
        EXPECT_TRUE(TEasyDataset::IsFieldTypeSupported(type)) << FieldTypeName(type);
    for (TFieldType type : {ftUnknown, ftVarBytes, ftFixedChar, ftGuid})
        EXPECT_FALSE(TEasyDataset::IsFieldTypeSupported(type)) << FieldTypeName(type);
}

} // namespace
} // namespace zam
