/*
 * Describes the tables as data and creates them from those descriptions. Each design is built
 * once, on first use, and then shared by reference, so table creation, the field checks and the
 * lists of names all read the same definition. The record field names and flag names are derived
 * from the "records" design, while the scales are a separate list that has to agree with it. A
 * change to a design affects newly created tables; HasFieldsOf tells whether an open table has the
 * fields of a design.
 */
#include "app/core/Schema.h"

#include "engine/api/EasyTable.h"
#include "platform/AsciiText.h"
#include "platform/db/Field.h"

namespace zam::app {

namespace {

// Takes characters and stores bytes: Text("cat", 35) makes a field of 105 bytes.
TFieldDesign Text(const std::string& name, int32_t characters) {
    return {name, ftString, TextBytes(characters)};
}
TFieldDesign Number(const std::string& name) {
    return {name, ftInteger, 0};
}

// The flags are in two lists because scale fields stand between them. The order here is the order
// of the fields in the table.
const std::vector<std::string> kFlagsBeforeSSP = {"RI", "BOOT", "BOOK", "BOX", "LIMITED", "SPLIT", "INS",
                                                  "WP", "FOC",  "PIC",  "NUM", "PROMO",   "CV",    "CO"};
const std::vector<std::string> kFlagsBeforeVVG = {"TOC", "GR",  "EW",  "SEW", "NAP", "RPW",
                                                  "NW",  "WOL", "SOL", "TOL", "LCD"};

// The order of the push_back calls is the field order of a new table, and RecordFieldNames returns
// the same order. No index is defined here.
TTableDesign MakeRecords() {
    TTableDesign t{"records", {}, {}};
    auto& f = t.Fields;
    f = {Text("cat", 35),
         Text("title", 50),
         Text("subtitle", 50),
         Text("artist", 30),
         Text("label", 30),
         Text("country", 3),
         Text("released", 4),
         Text("genre", 20),
         Number("records"),
         Text("speed", 2),
         Text("size", 3),
         Text("audio", 6),
         {"price", ftCurrency, 0},
         {"pricecurrentfrom", ftCurrency, 0},
         {"pricecurrentto", ftCurrency, 0},
         {"buydate", ftDate, 0},
         Text("buyplace", 25)};
    for (const std::string& flag : kFlagsBeforeSSP)
        f.push_back(Text(flag, 1));
    f.push_back(Number("SSP"));
    f.push_back(Text("WOC", 1));
    f.push_back(Text("SS", 1));
    f.push_back(Number("RW"));
    f.push_back(Text("SOC", 1));
    f.push_back(Number("AGING"));
    f.push_back(Text("TPO", 1));
    f.push_back(Text("STOC", 1));
    f.push_back(Number("CORNERS"));
    for (const std::string& flag : kFlagsBeforeVVG)
        f.push_back(Text(flag, 1));
    f.push_back(Number("VVG"));
    f.push_back(Number("VAG"));
    f.push_back(Text("gradecover", 20));
    f.push_back(Text("gradevinyl", 20));
    f.push_back(Number("RNKey"));
    f.push_back({"RNUpdated", ftDate, 0});
    // The engine numbers the records itself here. "tracks" and "images" hold the same number in a
    // plain integer field that the writer of the row must fill.
    f.push_back({"id", ftAutoInc, 0});
    f.push_back(Text("NOTE", 125));
    return t;
}

TTableDesign MakeTracks() {
    return {"tracks",
            {Number("id"), Text("cat", 35), Number("side"), Number("track"), Text("title", 50), Text("artist", 50),
             Text("length", 5), Text("genre", 15)},
            // The record's tracks in their order on the record, whatever order they were added in.
            {{"id", "id;side;track"}}};
}

// A record may have several images, so the index on "id" finds them together.
TTableDesign MakeImages() {
    return {"images", {Number("id"), Text("image", 45), Text("tag", 20)}, {{"id", "id"}}};
}

TTableDesign MakeGroupOrder() {
    // Column names are field names of "records" (plain ASCII): 20 bytes each.
    TTableDesign t{"grouporder", {Text("description", 20), Number("active")}, {}};
    // Two loops, so that all the names come first, Field1 to Field11, and then Field1node to
    // Field11node. With the two leading fields that makes 24.
    for (int k = 1; k <= kLayoutColumns; ++k)
        t.Fields.push_back({"Field" + std::to_string(k), ftString, 20});
    for (int k = 1; k <= kLayoutColumns; ++k)
        t.Fields.push_back({"Field" + std::to_string(k) + "node", ftString, 1});
    return t;
}

TTableDesign MakeConfig() {
    // A path size is already in bytes, so it bypasses Text(), which would triple it.
    const TFieldDesign path = {"", ftString, kPathBytes};
    auto Path = [&](const std::string& name) { return TFieldDesign{name, path.Type, path.Size}; };
    return {"config",
            {Text("db_reopen", 1), Path("db_reopen_path_1"), Text("view_showhint", 1), Text("view_alpha", 1),
             Text("view_template", 25), Path("path_db"), Path("path_images"), Path("path_templates"),
             Text("opt_movecover", 1), Text("opt_resizecover", 1), Text("opt_checkversion", 1), Number("form_top"),
             Number("form_left"), Number("form_width"), Number("form_height"), Number("form_style"),
             Number("form_spacer"), Number("form_thumb"), Text("reg_email", 50)},
            {}};
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// same holds for the other designs below.
const TTableDesign& RecordsTableDesign() {
    static const TTableDesign design = MakeRecords();
    return design;
}
const TTableDesign& TracksTableDesign() {
    static const TTableDesign design = MakeTracks();
    return design;
}
const TTableDesign& ImagesTableDesign() {
    static const TTableDesign design = MakeImages();
    return design;
}
const TTableDesign& GroupOrderTableDesign() {
    static const TTableDesign design = MakeGroupOrder();
    return design;
}
const TTableDesign& ConfigTableDesign() {
    static const TTableDesign design = MakeConfig();
    return design;
}

// The pointers lead to the shared designs and need no freeing. "config" is left out, since
// CreateConfigTable makes it separately.
std::vector<const TTableDesign*> CollectionTableDesigns() {
    return {&RecordsTableDesign(), &TracksTableDesign(), &ImagesTableDesign(), &GroupOrderTableDesign()};
}

const std::vector<std::string>& RecordFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const TFieldDesign& f : RecordsTableDesign().Fields)
            n.push_back(f.Name);
        return n;
    }();
    return names;
}

bool IsRecordField(const std::string& Name) {
    for (const std::string& field : RecordFieldNames())
        if (SameTextAscii(field, Name))
            return true;
    return false;
}

// A flag is recognised by its type and size alone: a text of TextBytes(1) = 3 bytes. Any field
// added to "records" as Text(name, 1) therefore becomes a flag, while "country" with 9 bytes does
// not.
const std::vector<std::string>& RecordFlagNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const TFieldDesign& f : RecordsTableDesign().Fields)
            if (f.Type == ftString && f.Size == TextBytes(1))
                n.push_back(f.Name);
        return n;
    }();
    return names;
}

// These names must match the integer fields added in MakeRecords. GenerateCollection writes a step
// to each of them by name.
const std::vector<TScaleDesign>& RecordScales() {
    static const std::vector<TScaleDesign> scales = {{"SSP", 5},     {"RW", 5},  {"AGING", 4},
                                                   {"CORNERS", 4}, {"VVG", 5}, {"VAG", 5}};
    return scales;
}

void CreateTable(const std::string& DatabaseName, const TTableDesign& Design) {
    TEasyTable table;
    table.SetDatabaseName(DatabaseName);
    table.SetTableName(Design.Name);
    // The fields and indexes are only collected here; the CreateTable call at the end makes the
    // table from them, so they must be complete before it.
    for (const TFieldDesign& f : Design.Fields)
        table.FieldDefs().Add(f.Name, f.Type, f.Size);
    for (const TIndexDesign& i : Design.Indexes)
        table.IndexDefs().Add(i.Name, i.Fields, 0);
    table.CreateTable();
}

void CreateCollectionTables(const std::string& DatabaseName) {
    for (const TTableDesign* design : CollectionTableDesigns())
        CreateTable(DatabaseName, *design);
}

void CreateConfigTable(const std::string& DatabaseName) {
    CreateTable(DatabaseName, ConfigTableDesign());
}

// Stops at the first field that is absent or has another type. Extra fields in the table, the
// order of fields and the indexes are not looked at.
bool HasFieldsOf(TEasyTable& T, const TTableDesign& Design) {
    for (const TFieldDesign& f : Design.Fields) {
        const TField* field = T.FindField(f.Name);
        if (!field || field->DataType() != f.Type)
            return false;
    }
    return true;
}

} // namespace zam::app
