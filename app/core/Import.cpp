/*
 * Turns delimited text into new rows of "records" in two passes. ImportRecords first matches the
 * assignments to the table's fields through Targets, then converts every row with TypedValue and
 * holds the results in memory, so a bad value stops the import while the table is still unchanged.
 * Only then does it build one INSERT statement and run it once per row, with SetParam filling the
 * parameters. PreviewImport uses the same reader but touches no database, and ImportFile only
 * supplies the text.
 */
#include "app/core/Import.h"

#include "app/core/DataModule.h"
#include "app/core/Schema.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/SysUtils.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"
#include "platform/db/Variant.h"

#include <algorithm>
#include <climits>

namespace zam::app {

namespace {

// Records between two reports of progress.
constexpr int64_t kProgressStep = 100;

// Columns are numbered from 0, as in TColumnAssignment, so the third column is "Field 2".
std::string ColumnTitle(size_t Column) {
    return "Field " + std::to_string(Column);
}

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// A field that the import fills: its name, type and size, and the file column it reads.
struct TTarget {
    std::string Field;
    TFieldType Type = ftString;
    // Only the length check for text fields uses this; 0 means no limit is checked.
    int32_t Size = 0;
    // Position in the file row, from 0. It may lie beyond a short row, which then counts as an
    // empty value.
    size_t Column = 0;
};

// The text is tried as it stands first. Only then is a single comma, with no point present, taken
// as the decimal sign: "12,50" is retried as "12.50", while "1.234,50" is not rewritten.
bool ReadAmount(std::string_view Text, double& Value) {
    if (TryStrToFloat(Text, Value))
        return true;
    // A decimal comma, as many write amounts.
    if (std::count(Text.begin(), Text.end(), ',') == 1 && Text.find('.') == std::string_view::npos) {
        std::string dotted(Text);
        dotted[dotted.find(',')] = '.';
        return TryStrToFloat(dotted, Value);
    }
    return false;
}

// The value of Text for Target, or an explanation why the field cannot take it.
TVariant TypedValue(const TTarget& Target, const std::string& Text, std::string& Problem) {
    const std::string_view trimmed = Trimmed(Text);
    switch (Target.Type) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
        // Tests the untrimmed text: a text field keeps its blanks, so two spaces are stored as two
        // spaces, whereas the same input for a number or date becomes null further down.
        if (Text.empty())
            return TVariant::Null();
        if (Target.Type != ftMemo && Target.Size > 0 && int64_t(Text.size()) > Target.Size)
            Problem = "is longer than the field takes (" + std::to_string(Target.Size) + " bytes)";
        // The value is returned even when Problem was set, so the caller has to look at Problem
        // before using it.
        return TVariant(Text);
    default:
        break;
    }
    if (trimmed.empty())
        return TVariant::Null();
    switch (Target.Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
        int64_t value = 0;
        if (!TryStrToInt64(trimmed, value) || value < INT32_MIN || value > INT32_MAX) {
            Problem = "is not a whole number";
            return {};
        }
        return Target.Type == ftLargeint ? TVariant(value) : TVariant(int32_t(value));
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        double value = 0;
        if (!ReadAmount(trimmed, value)) {
            Problem = "is not a number";
            return {};
        }
        if (Target.Type == ftFloat)
            return TVariant(value);
        // An amount out of range raises an exception here; it is turned into a Problem so that the
        // caller can report the line and field.
        try {
            return TVariant(TCurrency::FromDouble(value));
        } catch (const Exception&) {
            Problem = "is too large an amount";
            return {};
        }
    }
    case ftDate:
    case ftDateTime: {
        TDateTime value = 0;
        if (!(Target.Type == ftDate ? TryStrToDate(trimmed, value) : TryStrToDateTime(trimmed, value))) {
            Problem = "is not a date (year-month-day)";
            return {};
        }
        return TVariant::FromDateTime(value);
    }
    default:
        return TVariant(Text);
    }
}

// The cases must stay in step with TypedValue, which decides the kind of value that each field
// type holds here.
void SetParam(TParam& Param, const TTarget& Target, const TVariant& Value) {
    // A null carries no type of its own, so the type comes from the target, and Bound marks the
    // parameter as given. Clearing also matters because the same parameters serve row after row
    // and would otherwise still hold the previous value.
    if (Value.IsClear()) {
        Param.Clear();
        Param.DataType = Target.Type;
        Param.Bound = true;
        return;
    }
    switch (Target.Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        Param.SetAsInteger(Value.AsInteger());
        break;
    case ftLargeint:
        Param.SetAsLargeInt(Value.AsInt64());
        break;
    case ftFloat:
        Param.SetAsFloat(Value.AsDouble());
        break;
    case ftCurrency:
    case ftBCD:
        Param.SetAsCurrency(Value.AsCurrency());
        break;
    case ftDate:
        Param.SetAsDate(Value.AsDateTime());
        break;
    case ftDateTime:
        Param.SetAsDateTime(Value.AsDateTime());
        break;
    default:
        Param.SetAsString(Value.AsString());
        break;
    }
}

// The fields of the open table "records" that Assignments fill.
std::vector<TTarget> Targets(TEasyTable& table, const std::vector<TColumnAssignment>& Assignments) {
    std::vector<TTarget> targets;
    {
        // In the table's order, whatever order they were assigned in.
        const TFields& fields = table.Fields();
        for (int32_t k = 0; k < fields.Count(); ++k) {
            const TField& field = *fields[k];
            for (const TColumnAssignment& a : Assignments) {
                if (!SameTextAscii(a.Field, field.FieldName()))
                    continue;
                // The engine numbers this field, so an assignment to it is refused rather than
                // ignored.
                if (field.DataType() == ftAutoInc)
                    throw Exception("The field \"" + field.FieldName() + "\" is numbered by the program itself.");
                // Must be tested before the cast below, where a negative number would turn into a
                // huge column that every row lacks, importing only nulls.
                if (a.Column < 0)
                    throw Exception("No file column is given for the field \"" + field.FieldName() + "\".");
                targets.push_back({field.FieldName(), field.DataType(), field.Size(), size_t(a.Column)});
            }
        }
        // The loop above merely passes over a name that matches no field. Without this check its
        // file column would be dropped unnoticed.
        for (const TColumnAssignment& a : Assignments)
            if (!fields.FindField(a.Field))
                throw Exception("\"" + a.Field + "\" is not a field of the records.");
    }
    return targets;
}

} // namespace

TImportPreview PreviewImport(std::string_view Text, const TDelimiters& Delimiters, bool FieldNamesFirst, int Rows) {
    TImportPreview preview;
    TDelimitedReader reader(Text, Delimiters);
    std::vector<std::string> header;
    std::vector<std::string> values;
    // With an empty text nothing is read and header stays empty, so the preview has neither titles
    // nor rows.
    if (FieldNamesFirst && reader.Next(values))
        header = values;
    size_t columns = header.size();
    // The count is tested first, so no row beyond the requested number is parsed. Columns grows to
    // the widest row seen: a header of two names and a row of four values give the two names, then
    // "Field 2" and "Field 3".
    while (int(preview.Rows.size()) < Rows && reader.Next(values)) {
        columns = std::max(columns, values.size());
        preview.Rows.push_back(values);
    }
    for (size_t k = 0; k < columns; ++k)
        preview.Titles.push_back(k < header.size() && !Trimmed(header[k]).empty() ? header[k] : ColumnTitle(k));
    return preview;
}

// Reads the table's design instead of an open table, so the list is available without an open
// collection. It omits the same field type that Targets refuses.
std::vector<std::string> ImportFieldNames() {
    std::vector<std::string> names;
    for (const TFieldDesign& field : RecordsTableDesign().Fields)
        if (field.Type != ftAutoInc)
            names.push_back(field.Name);
    return names;
}

// Throws when no collection is open, nothing is assigned, or an assignment or value is refused;
// all these checks come before the first INSERT. An error from a later INSERT also reaches the
// caller, and the records added before it stay.
TImportResult ImportRecords(TDataModule& Data, std::string_view Text, const TImportOptions& Options,
                            const TProgressCallback& Progress) {
    if (!Data.CollectionOpen())
        throw Exception("No collection is open.");
    if (Options.Assignments.empty())
        throw Exception("No file column is assigned to a field.");
    // The table stays open while the records are added: the statements find it open
    // instead of opening its files for each record.
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName("records");
    table.Open();
    // Closes the table on every way out, exceptions included. Errors from Close are swallowed
    // because an exception leaving a destructor would end the program.
    struct TCloser {
        TEasyTable& Table;
        ~TCloser() {
            try {
                Table.Close();
            } catch (...) {
            }
        }
    } closer{table};
    const std::vector<TTarget> targets = Targets(table, Options.Assignments);

    // Every row is read and checked before the first record is added.
    std::vector<std::vector<TVariant>> rows;
    TDelimitedReader reader(Text, Options.Delimiters);
    std::vector<std::string> values;
    // Consumes the header line so that it is not checked and imported as a record.
    if (Options.FieldNamesFirst)
        reader.Next(values);
    // A lasting empty string, so that the reference below can stand for a missing value without
    // copying.
    static const std::string kNone;
    while (reader.Next(values)) {
        std::vector<TVariant> row;
        row.reserve(targets.size());
        for (const TTarget& target : targets) {
            const std::string& text = target.Column < values.size() ? values[target.Column] : kNone;
            std::string problem;
            row.push_back(TypedValue(target, text, problem));
            if (!problem.empty())
                throw Exception("Line " + std::to_string(reader.LineNumber()) + ": the value \"" + text +
                                "\" for the field \"" + target.Field + "\" " + problem + ". No record was imported.");
        }
        // Values are stored in the order of targets, and the parameters below rely on the same
        // index k.
        rows.push_back(std::move(row));
    }

    // Two targets A and B give "INSERT INTO records (A, B) VALUES (:p0, :p1)". The names come from
    // the table's own fields, not from the caller's spelling, and file values never become part of
    // the statement.
    std::string sql = "INSERT INTO records (";
    std::string params;
    for (size_t k = 0; k < targets.size(); ++k) {
        sql += (k ? ", " : "") + targets[k].Field;
        params += (k ? ", :p" : ":p") + std::to_string(k);
    }
    sql += ") VALUES (" + params + ")";

    // This query belongs to Data and is not private to the import: whatever it had open is closed
    // and its statement replaced.
    TEasyQuery& query = Data.EasyQuery();
    query.Close();
    query.SetSQL(sql);
    // Parameters are looked up once and reused for each row, so the statement must not be changed
    // until the loop is done.
    std::vector<TParam*> bound;
    for (size_t k = 0; k < targets.size(); ++k)
        bound.push_back(&query.ParamByName("p" + std::to_string(k)));

    // One statement per record, each a durable commit of its own (the database's sync mode
    // stays as it is: a power loss half-way must not cost the records the collection had).
    TImportResult result;
    const int64_t total = int64_t(rows.size());
    for (const std::vector<TVariant>& row : rows) {
        for (size_t k = 0; k < targets.size(); ++k)
            SetParam(*bound[k], targets[k], row[k]);
        query.ExecSQL();
        ++result.Rows;
        // The last row is left to the report after the loop, so the end is not announced twice:
        // 200 rows report at 100 and 200, 250 rows at 100, 200 and 250. A false answer stops after
        // the current record, which is already added and counted.
        if (Progress && result.Rows % kProgressStep == 0 && result.Rows < total && !Progress(result.Rows, total)) {
            result.Cancelled = true;
            break;
        }
    }
    // Also runs for a text without rows, reporting 0 of 0. The answer is ignored, as nothing is
    // left to stop.
    if (Progress && !result.Cancelled)
        Progress(result.Rows, total);
    query.SetSQL("");
    return result;
}

TImportResult ImportFile(TDataModule& Data, const std::filesystem::path& File, const TImportOptions& Options,
                         const TProgressCallback& Progress) {
    // The text read from the file lives until this call returns, which keeps the view that
    // ImportRecords works on valid.
    return ImportRecords(Data, ReadTextFile(File), Options, Progress);
}

} // namespace zam::app
