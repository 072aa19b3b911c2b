// The definitions of a new table: name checks and the record-file headers.
#include "engine/table/manager/TableOperations.h"

#include "engine/storage/base/EngineHelpers.h"
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

namespace zam {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 from a UTF-8 letter would be negative
// there and count as a control character.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool FieldDefExists(const TFieldDefinitions& FieldDefs, std::string_view Name) {
    for (const TFieldDefinition& f : FieldDefs)
        if (SameTextAscii(f.Name, Name))
            return true;
    return false;
}

const char* const invalidNameAdvice = ". Make sure that the name doen't contain a period (.),"
                                      "bracket ([]) leading or trailing space, or non-printable "
                                      "character such as a carriage return";

} // namespace

// Looks for periods and brackets anywhere, but for blanks and control characters at the two ends
// only, so "Order Date" passes and "Date " does not. An empty name passes too;
// CheckDefinitionNames refuses an empty index name itself.
bool IsValidName(std::string_view Name) {
    if (Name.find_first_of(".[]") != std::string_view::npos)
        return false;
    return Name.empty() || (!IsBlankOrControl(Name.front()) && !IsBlankOrControl(Name.back()));
}

bool IsPlainTableName(std::string_view Name) {
    if (Name.empty() || Name == "." || Name.find("..") != std::string_view::npos)
        return false;
    // The explicit length 3 keeps the NUL in the searched set; without it the view would end
    // before that character.
    return Name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void CheckPlainTableName(std::string_view Name, const char* method) {
    if (!IsPlainTableName(Name))
        throw Exception(std::string(method) + " - invalid table name \"" + std::string(Name) + "\"");
}

// Separate passes fix which error is raised when several apply: an index name that is too long is
// reported before a field name with a period. Lengths count bytes: 253 passes, 254 is refused.
void CheckDefinitionNames(const TFieldDefinitions& FieldDefs, const TIndexDefinitions& IndexDefs) {
    const std::string limit = std::to_string(maxDefinitionNameLength);
    for (const TFieldDefinition& f : FieldDefs)
        if (int64_t(f.Name.size()) > maxDefinitionNameLength)
            throw Exception("Field name must have <= " + limit + " chars. Please shorten field name \"" + f.Name +
                            "\"");
    for (const TIndexDefinition& ix : IndexDefs) {
        if (int64_t(ix.Name.size()) > maxDefinitionNameLength)
            throw Exception("Index name must have <= " + limit + " chars. Please shorten index name \"" + ix.Name +
                            "\"");
        if (ix.Name.empty())
            throw Exception("Index name cannot be not blank. Please set non-blank index name.");
    }
    for (const TFieldDefinition& f : FieldDefs)
        if (!IsValidName(f.Name))
            throw Exception("Invalid field name \"" + f.Name + "\"" + invalidNameAdvice);
    for (const TIndexDefinition& ix : IndexDefs)
        if (!IsValidName(ix.Name))
            throw Exception("Invalid index name \"" + ix.Name + "\"" + invalidNameAdvice);
}

TTableFileHeaders MakeNewTableHeaders(const TFieldDefinitions& FieldDefs, const TableHeaderType& header) {
    TTableFileHeaders h;
    h.tableHeader = header;
    const TFieldDefinition* sequence = nullptr;
    for (const TFieldDefinition& f : FieldDefs)
        if (f.DataType == ftAutoInc) {
            sequence = &f;
            break;
        }
    if (sequence) {
        h.tableHeader.ShowAutoInc = autoIncShown;
        h.tableHeader.sequenceName.assign(sequence->Name);
    } else {
        // Without an ftAutoInc definition a random name is drawn until no field has it, ignoring
        // the case of A to Z, so the sequence never shares a field's name.
        std::string name;
        do
            MakeRandomName("id", name);
        while (FieldDefExists(FieldDefs, name));
        h.tableHeader.sequenceName.assign(name);
    }
    for (const TFieldDefinition& f : FieldDefs) {
        // Compared by address, so just the first ftAutoInc definition is left out; a second one
        // goes on to become an ordinary ftInteger field.
        if (&f == sequence)
            continue;
        if (f.Name.empty())
            throw Exception("TEasyDataManager.CreateTable - field name is empty.");
        FieldHeaderType field;
        field.name.assign(f.Name);
        field.fieldType = f.DataType == ftAutoInc ? ftInteger : f.DataType;
        // The size is asked for the declared type, not for the ftInteger that replaces ftAutoInc
        // in the header.
        field.size = FieldStorageSize(f.DataType, f.Size);
        field.required = f.Required;
        h.fieldHeaders.push_back(field);
    }
    // Comes last, when the sequence name and the list of field headers are complete.
    h.UpdateLayout();
    return h;
}

} // namespace zam
