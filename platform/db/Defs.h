// Field and index definitions of a dataset: what its table is made of. The entries are
// the engine's own definitions (TFieldDefinition, TIndexDefinition) with what the
// framework adds; names compare ignoring the case of A to Z; field lists are names
// separated by ";" (or ",").
#pragma once

#include "engine/table/index/TableDefinitions.h"
#include "platform/Classes.h"
#include "platform/db/DB.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TField;
class TFieldDataAccess;

class TFieldDef : public TFieldDefinition {
public:
    int32_t FieldNo = 0; // 1-based position in its collection
    int32_t Precision = 0;
    bool InternalCalcField = false;

    TFieldAttributes Attributes() const;
    // Whether an index may have this field as a key field.
    bool Indexable() const;
    // A field object for this definition: its class by DataType, its name, size and
    // required flag, joined to DataSet (when given) and owned by Owner (when given).
    TField* CreateField(TComponent* Owner, TFieldDataAccess* DataSet) const;
};

class TFieldDefs {
public:
    TFieldDefs() = default;
    TFieldDefs(const TFieldDefs& Other) { Assign(Other); }
    TFieldDefs& operator=(const TFieldDefs& Other) {
        if (this != &Other)
            Assign(Other);
        return *this;
    }

    int32_t Count() const { return int32_t(FItems.size()); }
    // Raises EDatabaseError outside 0 .. Count - 1.
    TFieldDef& operator[](int32_t Index) const;

    // Raises EDatabaseError for an empty name or one already defined
    // ("Duplicate field name '<name>'").
    TFieldDef& Add(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
    void Delete(int32_t Index);
    void Clear() { FItems.clear(); }

    int32_t IndexOf(std::string_view Name) const; // -1 when none
    bool Contains(std::string_view Name) const { return IndexOf(Name) >= 0; }
    // Raises EDatabaseError "Field '<name>' not found".
    TFieldDef& Find(std::string_view Name) const;

    void Assign(const TFieldDefs& Source);
    void Assign(const TFieldDefinitions& Source);
    // The definitions as the table engine takes them.
    TFieldDefinitions Definitions() const;

    // Set by whoever fills the collection from a table; cleared by every change.
    bool Updated = false;

private:
    void Renumber();

    std::vector<std::unique_ptr<TFieldDef>> FItems;
};

class TIndexDef : public TIndexDefinition {
public:
    bool Primary() const { return (Options & ixPrimary) != 0; }
    bool Unique() const { return (Options & ixUnique) != 0; }
    bool Descending() const { return (Options & ixDescending) != 0; }
    bool CaseInsensitive() const { return (Options & ixCaseInsensitive) != 0; }
    // The key field names in order.
    std::vector<std::string> FieldNames() const;
};

class TIndexDefs {
public:
    TIndexDefs() = default;
    TIndexDefs(const TIndexDefs& Other) { Assign(Other); }
    TIndexDefs& operator=(const TIndexDefs& Other) {
        if (this != &Other)
            Assign(Other);
        return *this;
    }

    int32_t Count() const { return int32_t(FItems.size()); }
    TIndexDef& operator[](int32_t Index) const;

    // Raises EDatabaseError for a name already defined ("Duplicate index name '<name>'");
    // several indexes may be unnamed.
    TIndexDef& Add(const std::string& Name, const std::string& Fields, TIndexOptions Options = 0,
                   const std::string& DescFields = {}, const std::string& CaseInsFields = {});
    void Delete(int32_t Index);
    void Clear() { FItems.clear(); }

    int32_t IndexOf(std::string_view Name) const;
    // Raises EDatabaseError "Index '<name>' not found".
    TIndexDef& Find(std::string_view Name) const;
    // The index whose key fields are Fields or begin with them (an exact match first),
    // whose case-insensitive option equals CaseInsensitive and that is no expression
    // index; nullptr when none.
    TIndexDef* GetIndexForFields(std::string_view Fields, bool CaseInsensitive) const;
    // The same over both case options; raises EDatabaseError "No index for fields '<fields>'".
    TIndexDef& FindIndexForFields(std::string_view Fields) const;
    // The index whose field, descending and case-insensitive lists equal these (names
    // compared ignoring case, "," and ";" alike); -1 when none.
    int32_t IndexOfFields(std::string_view Fields, std::string_view DescFields, std::string_view CaseInsFields) const;

    void Assign(const TIndexDefs& Source);
    void Assign(const TIndexDefinitions& Source);
    TIndexDefinitions Definitions() const;

    bool Updated = false;

private:
    std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// Whether two field lists name the same fields in the same order, ignoring case,
// blanks and the choice of separator.
bool SameFieldList(std::string_view a, std::string_view b);

} // namespace zam
