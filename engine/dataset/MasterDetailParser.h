// A detail dataset follows its master: the data link that watches the master dataset,
// and the master condition, a filter text that asks the detail's leading key fields of
// its current index for the master's current values ("([id] = 42)"). Parsed by a
// search parser that compares whole values, the condition also gives the key whose run
// of index entries holds every record it can accept, so a detail view reads only that
// run however large its table is.
#pragma once

#include "engine/dataset/MasterDataLink.h"
#include "engine/dataset/SearchParser.h"
#include "platform/FieldTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zam {

class TDataSet;
class TField;
struct TRecordLayout;

// One term of a master condition: the detail's key field and the master's value.
struct TMasterTerm {
    std::string KeyFieldName;
    TFieldType KeyFieldType = ftUnknown;
    bool MasterIsNull = false;
    std::string MasterText;
};

// "([name] = value)" per term, joined by " and "; text, date and time key fields take
// the value quoted (inner quotes doubled); a NULL or empty master value asks for NULL:
// "([name] IS NULL )" as the first term, " and ([name] IS NULL)" after it.
std::string MasterConditionText(const std::vector<TMasterTerm>& Terms);

// Parses master conditions: values compare whole, never as prefixes, and with case.
class TMasterDetailParser : public TSearchParser {
public:
    explicit TMasterDetailParser(TTableSearch& Search);
    // The key the parsed condition asks for: a record slot image with each condition's
    // value (or NULL) in its field; the conditions' number is its key field count.
    std::vector<uint8_t> Key(const TRecordLayout& Layout) const;
    int32_t KeyFieldCount() const;
};

} // namespace zam
