// The tables of a collection ("records", "tracks", "images", "grouporder") and of the
// settings database ("config", besides empty copies of the collection's tables).
//
// Text sizes are bytes of UTF-8: a field meant for N characters holds 3 x N bytes, so a
// name of accented or other non-Latin letters fits as well as a plain one; folder and file
// paths hold 255 bytes.
#pragma once

#include "platform/FieldTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {
class TEasyTable;
}

namespace zam::app {

// Bytes of a text field meant for so many characters.
constexpr int32_t TextBytes(int32_t characters) {
    return 3 * characters;
}
constexpr int32_t kPathBytes = 255;

// One field of a table: its name, its type and (for a text) its size in bytes.
struct TFieldDesign {
    std::string Name;
    TFieldType Type;
    int32_t Size = 0;
};

// One index of a table: its name and its fields (separated by ";").
struct TIndexDesign {
    std::string Name;
    std::string Fields;
};

struct TTableDesign {
    std::string Name;
    std::vector<TFieldDesign> Fields;
    std::vector<TIndexDesign> Indexes;
};

// The tables, in the order a new collection is made.
const TTableDesign& RecordsTableDesign();
const TTableDesign& TracksTableDesign();
const TTableDesign& ImagesTableDesign();
const TTableDesign& GroupOrderTableDesign();
const TTableDesign& ConfigTableDesign();
// "records", "tracks", "images" and "grouporder".
std::vector<const TTableDesign*> CollectionTableDesigns();

// The names of the fields of "records", in their order.
const std::vector<std::string>& RecordFieldNames();
// Whether Name is a field of "records" (any case of A to Z, as the engine finds fields).
bool IsRecordField(const std::string& Name);
// The flag fields of "records" ("1" set, "0" not set).
const std::vector<std::string>& RecordFlagNames();
// The condition scales of "records" with their highest step (VVG, VAG, RW, SSP: 5; CORNERS, AGING: 4).
struct TScaleDesign {
    std::string Name;
    int32_t Highest;
};
const std::vector<TScaleDesign>& RecordScales();

// The number of layout columns of "grouporder" (Field1 ... Field11).
constexpr int kLayoutColumns = 11;

// Creates table Design in the database component named DatabaseName (connected or not).
void CreateTable(const std::string& DatabaseName, const TTableDesign& Design);
// Creates the collection's four tables there.
void CreateCollectionTables(const std::string& DatabaseName);
// Creates table "config" there.
void CreateConfigTable(const std::string& DatabaseName);
// Whether the open table T has every field of Design with its type (the sizes may differ).
bool HasFieldsOf(TEasyTable& T, const TTableDesign& Design);

} // namespace zam::app
