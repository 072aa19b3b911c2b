/*
 * Keeps ordered lists of field and index definitions, finds them by position, name or field list,
 * and builds field objects from field definitions. Each list owns its items through unique
 * pointers, so a reference to one survives additions to the list but not its own removal. Names
 * are compared without regard to ASCII case. Add and Delete clear Updated; assigning a list of the
 * same class copies the flag, while assigning plain definitions clears it.
 */
#include "platform/db/Defs.h"

#include "platform/AsciiText.h"
#include "engine/table/index/IndexKey.h"   // IsIndexableFieldType
#include "engine/table/index/TableIndex.h" // SplitIndexFieldList
#include "platform/db/FieldClasses.h"

namespace zam {

namespace {

// Returns the first match, or -1, which the Find methods turn into an error.
template <class T>
int32_t IndexOfName(const std::vector<std::unique_ptr<T>>& items, std::string_view name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (SameTextAscii(items[i]->Name, name))
            return int32_t(i);
    return -1;
}

template <class T>
T& ItemAt(const std::vector<std::unique_ptr<T>>& items, int32_t index) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= int32_t(items.size()))
        DatabaseError(Format("List index out of bounds (%d)", {index}));
    return *items[size_t(index)];
}

bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The sizes must be compared first: std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return SameTextAscii(x, y);
           });
}

// Whether the key fields begin with the wanted fields.
bool StartsWithFields(const std::vector<std::string>& keys, const std::vector<std::string>& wanted) {
    // An empty list would be a prefix of every index, so it is refused.
    if (wanted.empty() || wanted.size() > keys.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!SameTextAscii(keys[i], wanted[i]))
            return false;
    return true;
}

} // namespace

// Order counts: the same fields in another order are a different list.
bool SameFieldList(std::string_view a, std::string_view b) {
    return SameNames(SplitIndexFieldList(a), SplitIndexFieldList(b));
}

// ---- field definitions ----

TFieldAttributes TFieldDef::Attributes() const {
    TFieldAttributes attributes;
    if (Required)
        attributes.Include(faRequired);
    return attributes;
}

bool TFieldDef::Indexable() const { return IsIndexableFieldType(DataType); }

// Returns a new field, attached to the data set only after its name, required flag and kind are
// set. A null DataSet leaves it unattached.
TField* TFieldDef::CreateField(TComponent* Owner, TFieldDataAccess* DataSet) const {
    TField* field = CreateFieldOfType(DataType, Owner, Size);
    try {
        field->SetFieldName(Name);
        field->SetRequired(Required);
        if (InternalCalcField)
            field->SetFieldKind(fkInternalCalc);
        if (DataSet)
            field->SetDataSet(DataSet);
    } catch (...) {
        delete field; // leaves its owner
        throw;
    }
    return field;
}

TFieldDef& TFieldDefs::operator[](int32_t Index) const { return ItemAt(FItems, Index); }

TFieldDef& TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size, bool Required) {
    if (Name.empty())
        DatabaseError("Field name missing");
    if (Contains(Name))
        DatabaseError("Duplicate field name '" + Name + "'");
    auto def = std::make_unique<TFieldDef>();
    def->Name = Name;
    def->DataType = DataType;
    def->Size = Size;
    def->Required = Required;
    // Counted before the insertion, so the first field gets number 1.
    def->FieldNo = Count() + 1;
    FItems.push_back(std::move(def));
    Updated = false;
    return *FItems.back();
}

void TFieldDefs::Delete(int32_t Index) {
    // Called only for its bounds check, which has to come before the erase.
    ItemAt(FItems, Index);
    FItems.erase(FItems.begin() + Index);
    // Field numbers follow positions: removing the second of three turns number 3 into 2.
    Renumber();
    Updated = false;
}

void TFieldDefs::Renumber() {
    for (size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->FieldNo = int32_t(i) + 1;
}

int32_t TFieldDefs::IndexOf(std::string_view Name) const { return IndexOfName(FItems, Name); }

TFieldDef& TFieldDefs::Find(std::string_view Name) const {
    const int32_t i = IndexOf(Name);
    if (i < 0)
        DatabaseError("Field '" + std::string(Name) + "' not found");
    return *FItems[size_t(i)];
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
    // Copies into a separate vector first, so assigning a list to itself works and an exception
    // leaves the old items in place.
    std::vector<std::unique_ptr<TFieldDef>> items;
    for (const auto& def : Source.FItems)
        items.push_back(std::make_unique<TFieldDef>(*def));
    FItems = std::move(items);
    Renumber();
    Updated = Source.Updated;
}

void TFieldDefs::Assign(const TFieldDefinitions& Source) {
    // Building through Add applies its checks for empty and duplicate names before the present
    // items are replaced, and numbers the fields from 1.
    TFieldDefs copy;
    for (const TFieldDefinition& def : Source)
        copy.Add(def.Name, def.DataType, def.Size, def.Required);
    FItems = std::move(copy.FItems);
    Updated = false;
}

// Returns copies holding just what TFieldDefinition carries, independent of this list.
TFieldDefinitions TFieldDefs::Definitions() const {
    TFieldDefinitions result;
    for (const auto& def : FItems)
        result.push_back(*def);
    return result;
}

// ---- index definitions ----

std::vector<std::string> TIndexDef::FieldNames() const { return SplitIndexFieldList(Fields); }

TIndexDef& TIndexDefs::operator[](int32_t Index) const { return ItemAt(FItems, Index); }

TIndexDef& TIndexDefs::Add(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                           const std::string& DescFields, const std::string& CaseInsFields) {
    // Unlike fields, several indexes may have an empty name; only real names must be unique.
    if (!Name.empty() && IndexOf(Name) >= 0)
        DatabaseError("Duplicate index name '" + Name + "'");
    auto def = std::make_unique<TIndexDef>();
    def->Name = Name;
    def->Fields = Fields;
    def->Options = Options;
    def->DescFields = DescFields;
    def->CaseInsFields = CaseInsFields;
    FItems.push_back(std::move(def));
    Updated = false;
    return *FItems.back();
}

void TIndexDefs::Delete(int32_t Index) {
    ItemAt(FItems, Index);
    FItems.erase(FItems.begin() + Index);
    Updated = false;
}

int32_t TIndexDefs::IndexOf(std::string_view Name) const { return IndexOfName(FItems, Name); }

TIndexDef& TIndexDefs::Find(std::string_view Name) const {
    const int32_t i = IndexOf(Name);
    if (i < 0)
        DatabaseError("Index '" + std::string(Name) + "' not found");
    return *FItems[size_t(i)];
}

// Returns an index still owned by the list, or nullptr. Expression indexes are never chosen, and
// case sensitivity must agree exactly.
TIndexDef* TIndexDefs::GetIndexForFields(std::string_view Fields, bool CaseInsensitive) const {
    const std::vector<std::string> wanted = SplitIndexFieldList(Fields);
    auto usable = [&](const TIndexDef& def) {
        return (def.Options & ixExpression) == 0 && def.CaseInsensitive() == CaseInsensitive;
    };
    // A full match wins over a prefix wherever it stands: for field A, an index on A is taken even
    // if one on A and B comes first. The second loop accepts that longer index when no exact one
    // exists.
    for (const auto& def : FItems)
        if (usable(*def) && SameNames(def->FieldNames(), wanted))
            return def.get();
    for (const auto& def : FItems)
        if (usable(*def) && StartsWithFields(def->FieldNames(), wanted))
            return def.get();
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view Fields) const {
    // A case-sensitive index is preferred; a case-insensitive one serves only when there is none.
    TIndexDef* def = GetIndexForFields(Fields, false);
    if (!def)
        def = GetIndexForFields(Fields, true);
    if (!def)
        DatabaseError("No index for fields '" + std::string(Fields) + "'");
    return *def;
}

// Compares the three field lists and ignores names and Options. Two empty lists count as equal.
int32_t TIndexDefs::IndexOfFields(std::string_view Fields, std::string_view DescFields,
                                  std::string_view CaseInsFields) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TIndexDef& def = *FItems[i];
        if (SameFieldList(def.Fields, Fields) && SameFieldList(def.DescFields, DescFields) &&
            SameFieldList(def.CaseInsFields, CaseInsFields))
            return int32_t(i);
    }
    return -1;
}

void TIndexDefs::Assign(const TIndexDefs& Source) {
    std::vector<std::unique_ptr<TIndexDef>> items;
    for (const auto& def : Source.FItems)
        items.push_back(std::make_unique<TIndexDef>(*def));
    FItems = std::move(items);
    Updated = Source.Updated;
}

void TIndexDefs::Assign(const TIndexDefinitions& Source) {
    // As with fields, a duplicate name raises its error while the present list is still whole.
    TIndexDefs copy;
    for (const TIndexDefinition& def : Source)
        copy.Add(def.Name, def.Fields, def.Options, def.DescFields, def.CaseInsFields);
    FItems = std::move(copy.FItems);
    Updated = false;
}

TIndexDefinitions TIndexDefs::Definitions() const {
    TIndexDefinitions result;
    for (const auto& def : FItems)
        result.push_back(*def);
    return result;
}

} // namespace zam
