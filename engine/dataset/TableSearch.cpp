/*
 * Finds the records of a table that meet one condition: a field, an operator and a value. The
 * value is first written into a buffer laid out like a record, so that one index-key compare can
 * set a stored record against it. The ordinary operators then run as a binary search over a
 * fitting index or, without one, as a scan; LIKE and NOT LIKE test a separate pattern string and
 * scan. Preparing a value may also rewrite the operator, so the searches must be given the
 * operation as preparation left it.
 */
#include "engine/dataset/TableSearch.h"

#include "engine/dataset/EngineUnit.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/table/index/IndexKey.h"
#include "engine/table/index/TableIndexSearch.h"
#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/WideText.h"
#include "platform/db/DateTime.h"

#include <cstring>

namespace zam {

namespace {

bool IsLikeOperator(TSearchOperator op) { return op == soLike || op == soNotLike; }

// PrepareValueBuffer refuses a non-empty LIKE value for a numbered field of any other type.
bool IsLikeFieldType(TFieldType type) {
    return type == ftString || type == ftMemo || type == ftFmtMemo || type == ftWideString;
}

// The key order of one ascending key field: the compare every condition test uses.
TIndexKeyCompare FieldCompare(const TEasyDataManager& table, int32_t fieldNo, bool caseLess, bool partial) {
    // Describes a made-up index of one key field. The 1 in indexOrders marks that field as
    // ascending, the same bit DescFieldsOf reads, so a result below 0 means "sorts earlier"
    // whatever the direction of the table's real indexes.
    IndexHeaderType field;
    field.indexCount = 1;
    field.indexFields = {fieldNo};
    field.indexOrders = {1};
    field.indexCaseIns = {uint8_t(caseLess ? 1 : 0)};
    return TIndexKeyCompare(field, table.headers, {caseLess, partial, true});
}

// A LIKE pattern, in the form of the field's text.
class TLikeTest {
public:
    TLikeTest(const TSearchOperation& op, TFieldType type, bool ignoreCase)
        : pattern_(op.ValueBuffer.Pattern), widePattern_(type == ftWideString ? Utf8ToUtf16(pattern_) : u""),
          wide_(type == ftWideString), ignoreCase_(ignoreCase), negate_(op.SearchOp == soNotLike) {}

    // The test of a text field's stored value.
    bool FieldMatches(const uint8_t* field, int32_t size) const {
        // Only wide fields need the UTF-16 pattern; the other types are compared as byte strings
        // with the pattern as it was given.
        if (!wide_)
            return TextMatches(FieldString(field, size));
        FieldWideString(field, size, wideText_);
        return LikeMatchWide(wideText_, widePattern_, ignoreCase_) != negate_;
    }
    // The comparison with negate_ turns the result round for NOT LIKE: a text that fits the
    // pattern gives true != true, which is false.
    bool TextMatches(std::string_view text) const { return LikeMatchAnsi(text, pattern_, ignoreCase_) != negate_; }

private:
    // Must stay declared before widePattern_, whose initializer converts this member; members are
    // initialized in declaration order, not in the order of the constructor's list.
    std::string pattern_;
    std::u16string widePattern_;
    bool wide_;
    bool ignoreCase_;
    bool negate_;
    // Scratch text kept between calls to save allocations. FieldMatches writes it although it is
    // const, so one test object cannot serve two threads at once.
    mutable std::u16string wideText_;
};

} // namespace

// A condition other than LIKE: the record's field compared with the value.
class TTableSearch::TFieldTest {
public:
    // Keeps only a pointer to the prepared value, so the operation must outlive the test and its
    // buffer must not be prepared again meanwhile.
    TFieldTest(const TEasyDataManager& table, const TSearchOperation& op, TFilterOptions options)
        : op_(op.SearchOp), value_(op.ValueBuffer.Data()),
          keys_(FieldCompare(table, op.FieldNo, options.Contains(foCaseInsensitive), op.bPartialCompare)) {
        // Accepts knows only the plain comparisons. Null tests have to arrive as soEQ or soNEQ,
        // which is what PrepareValueBuffer makes of them.
        if (op_ > soGT)
            throw Exception("TEasyDataSet.IsRecordMatches - Unsupported search operation in "
                            "TEasyDataSet.IsRecordMatches");
        if (!op.ValueBuffer.Assigned())
            throw Exception("TEasyDataSet.IsRecordMatches - the value of the condition on \"" + op.FieldName +
                            "\" is not prepared.");
    }

    // Below 0, 0 or above 0 as the record's field sorts before, with or after the value.
    int Compare(const uint8_t* record) const { return keys_.Compare(record, value_); }
    bool Accepts(int c) const {
        switch (op_) {
        case soEQ: return c == 0;
        case soNEQ: return c != 0;
        case soLT: return c < 0;
        case soLTE: return c <= 0;
        case soGT: return c > 0;
        // What remains after the constructor's check is "at or above".
        default: return c >= 0;
        }
    }
    bool Matches(const uint8_t* record) const { return Accepts(Compare(record)); }
    TSearchOperator Operator() const { return op_; }

private:
    TSearchOperator op_;
    const uint8_t* value_;
    TIndexKeyCompare keys_;
};

TTableSearch::TTableSearch(TEasyDataManager& table, const TFormatSettings& settings)
    : table_(table), settings_(settings) {}

int32_t TTableSearch::FieldNoOf(const std::string& FieldName) const {
    return table_.InternalGetFieldNo(FieldName, true);
}

// ---- values ----

void TTableSearch::PrepareValueBuffer(int32_t FieldNo, TSearchOperator& SearchOp, const std::string& value,
                                      TValueBuffer& valueBuffer) const {
    // Gives the condition its record-shaped value. SearchOp is changed in place, since a null test
    // is carried out as an equality test against a value whose null flags are set. The caller must
    // go on with the changed operator.
    const TRecordLayout& layout = table_.layout;
    if (!valueBuffer.Assigned())
        valueBuffer.Record.assign(size_t(layout.bufferSize), 0);
    valueBuffer.Pattern.clear();
    // An empty LIKE value passes this check for every field type.
    if (FieldNo >= 0 && !value.empty() && IsLikeOperator(SearchOp) &&
        !IsLikeFieldType(table_.InternalGetFieldType(FieldNo)))
        throw Exception("Error in TEasyDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
                        "AnsiString field!");
    if (!value.empty())
        std::fill(valueBuffer.Record.begin(), valueBuffer.Record.end(), uint8_t(0));
    bool isNull = false;
    // An empty value with = or <> asks about null: "= ''" becomes soEQ against a null value, "<>
    // ''" becomes soNEQ against it. With any other operator, an empty value is not taken as null.
    if (SearchOp == soIsNull || (SearchOp == soEQ && value.empty())) {
        SearchOp = soEQ;
        isNull = true;
    } else if (SearchOp == soIsNotNull || (SearchOp == soNEQ && value.empty())) {
        SearchOp = soNEQ;
        isNull = true;
    }
    // Sets or clears the flags of all fields at once; that is enough because the compare looks at
    // the condition's own field only. It must also run for an empty value, as a reused buffer
    // still holds the flags of the previous condition.
    std::memset(valueBuffer.Record.data() + layout.recNullOffset, isNull ? 0xFF : 0, size_t(layout.fieldFlagsSize));
    if (value.empty())
        return;
    // A negative field number stands for the record id, which is kept in the record slot and not
    // among the fields, so it has no entry in fieldOffsets.
    if (FieldNo < 0) {
        TRecordSlot(layout, valueBuffer.Record).SetRecordId(StrToInt(value));
        return;
    }
    // The pattern is kept whole here because StoreValue cuts its copy to the field's size;
    // TLikeTest reads only this one.
    if (IsLikeOperator(SearchOp))
        valueBuffer.Pattern = value;
    StoreValue(FieldNo, value, valueBuffer);
}

// Takes the number as a double, without a detour through text, so no digits or format settings
// come into play. The buffer is rebuilt from zeros, null flags included, so the value counts as
// not null.
void TTableSearch::PrepareNumberBuffer(int32_t FieldNo, double value, TValueBuffer& valueBuffer) const {
    const TRecordLayout& layout = table_.layout;
    valueBuffer.Record.assign(size_t(layout.bufferSize), 0);
    valueBuffer.Pattern.clear();
    const TFieldType type = table_.InternalGetFieldType(FieldNo);
    uint8_t* field = valueBuffer.Record.data() + layout.fieldOffsets[size_t(FieldNo)];
    switch (type) {
    case ftFloat: case ftCurrency: std::memcpy(field, &value, sizeof value); break;
    case ftDate: case ftTime: case ftDateTime: {
        uint8_t stored[8];
        DateTimeToStorage(type, stored, value);
        // Dates and times take 4 bytes in a record, a date-time takes 8.
        std::memcpy(field, stored, type == ftDateTime ? 8 : 4);
        break;
    }
    default: throw Exception("Error in TEasyDataSet.PrepareValueBuffer - unsupported field type!");
    }
}

// Relies on the caller having zeroed the record: texts are copied without a terminator, and the
// zeros behind them end the string.
void TTableSearch::StoreValue(int32_t FieldNo, const std::string& value, TValueBuffer& buffer) const {
    const TFieldType type = table_.InternalGetFieldType(FieldNo);
    uint8_t* field = buffer.Record.data() + table_.layout.fieldOffsets[size_t(FieldNo)];
    const int32_t size = table_.layout.fieldSizes[size_t(FieldNo)];
    auto store = [&](const auto& v) {
        // Keeps a value from running over into the next field of the buffer when the layout gives
        // this field fewer bytes than its type needs.
        if (int32_t(sizeof v) > size)
            throw Exception("Error in TEasyDataSet.PrepareValueBuffer - field too small for its type!");
        std::memcpy(field, &v, sizeof v);
    };
    switch (type) {
    case ftString: {
        // One byte stays free for the closing zero: a field of 21 bytes takes at most 20 bytes of
        // text, and a longer value is cut.
        std::string_view text = Utf8Prefix(value, size_t(std::max(size - 1, 0)));
        std::memcpy(field, text.data(), text.size());
        break;
    }
    // Memo text is read through aaReadBLOBValue and not from the record's own bytes, so the value
    // goes into Pattern alone.
    case ftMemo: case ftFmtMemo: buffer.Pattern = value; break;
    case ftSmallint: store(int16_t(StrToInt(value))); break;
    case ftWord: store(uint16_t(StrToInt(value))); break;
    case ftInteger: store(StrToInt(value)); break;
    case ftLargeint: store(StrToInt64(value)); break;
    // Stored as 16 bits. Only "true", in any letter case, gives 1; every other text, such as "yes"
    // or "1", gives 0.
    case ftBoolean: store(int16_t(SameTextAscii(value, "true") ? 1 : 0)); break;
    case ftFloat: case ftCurrency: store(StrToFloat(value, settings_)); break;
    case ftDate: case ftTime: case ftDateTime: {
        uint8_t stored[8];
        DateTimeToStorage(type, stored, StrToDateTime(value, settings_));
        std::memcpy(field, stored, type == ftDateTime ? 8 : 4);
        break;
    }
    case ftWideString: {
        const std::u16string wide = Utf8ToUtf16(value);
        // Size counts bytes, two per UTF-16 unit, with one unit kept for the closing zero: 42
        // bytes hold (42 - 2) / 2 = 20 units.
        std::u16string_view text = Utf16Prefix(wide, size_t(std::max(size - 2, 0) / 2));
        for (size_t k = 0; k < text.size(); ++k) {
            // Written low byte first by hand, so the stored form does not depend on the machine's
            // byte order.
            field[2 * k] = uint8_t(text[k] & 0xFF);
            field[2 * k + 1] = uint8_t(text[k] >> 8);
        }
        break;
    }
    default: throw Exception("Error in TEasyDataSet.PrepareValueBuffer - unsupported field type!");
    }
}

// ---- one record ----

bool TTableSearch::IsRecordMatches(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions,
                                   const uint8_t* recordBuf) {
    if (!IsLikeOperator(searchOperation.SearchOp))
        return TFieldTest(table_, searchOperation, curFilterOptions).Matches(recordBuf);
    const TFieldType type = table_.InternalGetFieldType(searchOperation.FieldNo);
    const TLikeTest like(searchOperation, type, curFilterOptions.Contains(foCaseInsensitive));
    if (!IsBlobFieldType(type)) {
        const int32_t f = searchOperation.FieldNo;
        return like.FieldMatches(recordBuf + table_.layout.fieldOffsets[size_t(f)], table_.layout.fieldSizes[size_t(f)]);
    }
    // The caller hands over a buffer without a record number, so the BLOB is found through the
    // record id. When there is no text to test, the pattern is not tried at all: LIKE gives false
    // and NOT LIKE gives true.
    std::string text;
    if (!BlobFieldText(searchOperation.FieldNo, recordBuf, text) || text.empty())
        return searchOperation.SearchOp == soNotLike; // no text never matches
    return like.TextMatches(text);
}

bool TTableSearch::BlobFieldText(int32_t fieldNo, const uint8_t* recordBuf, std::string& text) {
    // The record with the buffer's id, through the record-id index.
    table_.BuildIndex(0, 1);
    // Yields a position in index 0, not a record number; the entry at that position holds the
    // physical number ReadBlobText needs. A negative position means the id is not in the index.
    const int32_t position = table_.indexList.FindKeyInIndex(recordBuf, 0, 1, false, true);
    if (position < 0)
        return false;
    return ReadBlobText(fieldNo, (*table_.indexes[0])[position], text);
}

// On failure text keeps its former content, perhaps that of another record, so callers must check
// the result before they use it.
bool TTableSearch::ReadBlobText(int32_t fieldNo, int32_t physRecNo, std::string& text) {
    try {
        TMemoryStream stream;
        table_.aaReadBLOBValue(&stream, fieldNo, physRecNo);
        text.assign(stream.View());
        return true;
    } catch (const std::exception&) {
        return false; // a value that cannot be read matches nothing
    }
}

// ---- every record ----

void TTableSearch::GetMatchedRecords(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions,
                                     TBitsArray& recordBits) {
    MatchedRecords(searchOperation, curFilterOptions).SetInto(recordBits);
}

TRecordMatches TTableSearch::MatchedRecords(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions) {
    if (RecordCount() <= 0)
        return TRecordMatches(0);
    // LIKE has to branch off here, because GetMatchedRecordsArray throws for it as soon as an
    // index fits the field.
    if (IsLikeOperator(searchOperation.SearchOp))
        return LikeMatches(searchOperation, curFilterOptions);
    std::vector<int32_t> found;
    int32_t count = 0;
    // The list comes in key order when an index served the search and in physical order after a
    // scan.
    GetMatchedRecordsArray(searchOperation, curFilterOptions, aagmrReturnArray, found, count);
    return TRecordMatches::FromList(RecordCount(), std::move(found));
}

TRecordMatches TTableSearch::LikeMatches(const TSearchOperation& op, TFilterOptions options) {
    const int32_t n = RecordCount();
    const int32_t f = op.FieldNo;
    if (f < 0)
        throw Exception("Error in TEasyDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
                        "AnsiString field!");
    const TFieldType type = table_.InternalGetFieldType(f);
    const TLikeTest like(op, type, options.Contains(foCaseInsensitive));
    const TRecordLayout& layout = table_.layout;
    // One null bit per field, lowest bit first: field 10 is in byte 10 / 8 = 1 of the flags, with
    // mask 1 << 2 = 4.
    const int32_t nullByte = layout.recNullOffset + f / 8;
    const uint8_t nullMask = uint8_t(1u << (f % 8));
    TBitsArray flags(n);
    std::string text;
    TRecordRunReader records(table_.recordSlots_);
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* record = records.Record(r);
        // A null field is passed over before the pattern is tried, for NOT LIKE as much as for
        // LIKE.
        if (record[nullByte] & nullMask)
            continue;
        bool match;
        // Here r already is the physical record number, so no lookup by id is needed. The && keeps
        // the text left from an earlier record from being tested after a failed read.
        if (IsBlobFieldType(type))
            match = ReadBlobText(f, r, text) && like.TextMatches(text);
        else
            match = like.FieldMatches(record + layout.fieldOffsets[size_t(f)], layout.fieldSizes[size_t(f)]);
        flags.bits[size_t(r)] = match ? 1 : 0;
    }
    return TRecordMatches::FromFlags(std::move(flags));
}

void TTableSearch::GetMatchedRecordsArray(const TSearchOperation& searchCondition, TFilterOptions curFilterOptions,
                                          TaaGMRMode mode, std::vector<int32_t>& FoundRecords,
                                          int32_t& FoundRecordCount) {
    // FoundRecordCount is the result to rely on in every mode: with aagmrReturnCountOnly the index
    // path leaves FoundRecords empty, while a scan fills it. With aagmrReturnOneRecordOnly the
    // count is at most 1.
    FoundRecords.clear();
    FoundRecordCount = 0;
    // The empty DescFields admits only indexes with no descending field. The binary search in
    // IndexMatches needs entries sorted the way TFieldTest compares, in direction and, for text,
    // in letter case.
    const int32_t indexNo =
        FindIndexForFields(searchCondition.FieldName, "", !curFilterOptions.Contains(foCaseInsensitive));
    if (indexNo >= 0 && IsLikeOperator(searchCondition.SearchOp))
        throw Exception("TEasyDataSet.GetMatchedRecordsArray - Like operator is not supported in "
                        "GetMatchedRecordsArray procedure.");
    if (IsLikeOperator(searchCondition.SearchOp)) {
        TRecordMatches likes = LikeMatches(searchCondition, curFilterOptions);
        FoundRecords = likes.Records();
        if (mode == aagmrReturnOneRecordOnly && FoundRecords.size() > 1)
            FoundRecords.erase(FoundRecords.begin() + 1, FoundRecords.end());
        FoundRecordCount = int32_t(FoundRecords.size());
        return;
    }
    const TFieldTest test(table_, searchCondition, curFilterOptions);
    FoundRecordCount = indexNo < 0 ? ScanMatches(test, mode, FoundRecords)
                                   : IndexMatches(test, indexNo, mode, FoundRecords);
}

int32_t TTableSearch::ScanMatches(const TFieldTest& test, TaaGMRMode mode, std::vector<int32_t>& found) {
    const int32_t n = RecordCount();
    TRecordRunReader records(table_.recordSlots_);
    for (int32_t r = 0; r < n; ++r) {
        if (!test.Matches(records.Record(r)))
            continue;
        // Collected in count mode too, since the size of the list is the count returned.
        found.push_back(r);
        if (mode == aagmrReturnOneRecordOnly)
            break;
    }
    return int32_t(found.size());
}

int32_t TTableSearch::IndexMatches(const TFieldTest& test, int32_t indexNo, TaaGMRMode mode,
                                   std::vector<int32_t>& found) {
    // The index must be built before its entries are used below.
    table_.BuildIndex(indexNo, 1);
    const TIndexEntries& entries = *table_.indexes[size_t(indexNo)];
    // The smaller of the two counts keeps every position inside the entries.
    const int32_t n = std::min(RecordCount(), entries.Count());
    size_t hint = 0;
    // TFieldTest compares the record with the value; the search wants the value compared with the
    // entry, hence the minus sign.
    auto compareAt = [&](int32_t k) { return -test.Compare(table_.recordSlots_.GetRecordDataPtr(entries.At(k, hint))); };
    const int32_t p = FindKeyPosition(n, compareAt);
    // With no equal entry the run is empty, and p is where the value would stand. For keys 10, 20,
    // 20, 30 and the value 25, p is 3, first 3 and last 2, so soEQ gets [3, 3), soLTE [0, 3) and
    // soGT [3, 4).
    int32_t first = p, last = p - 1; // the run of entries equal to the value
    if (p < n && compareAt(p) == 0) {
        // The search may land anywhere among equal keys, so the run is widened both ways, one
        // record read per step. For the value 20 in 10, 20, 20, 30 it becomes positions 1 to 2,
        // from which soEQ takes [1, 3) and soNEQ [0, 1) and [3, 4).
        while (first > 0 && compareAt(first - 1) == 0)
            --first;
        last = p;
        while (last + 1 < n && compareAt(last + 1) == 0)
            ++last;
    }
    // Position ranges [from, to) in index order; "<>" has two.
    int32_t ranges[2][2] = {{0, 0}, {0, 0}};
    switch (test.Operator()) {
    case soEQ: ranges[0][0] = first, ranges[0][1] = last + 1; break;
    case soNEQ: ranges[0][1] = first, ranges[1][0] = last + 1, ranges[1][1] = n; break;
    case soLT: ranges[0][1] = first; break;
    case soLTE: ranges[0][1] = last + 1; break;
    case soGT: ranges[0][0] = last + 1, ranges[0][1] = n; break;
    default: ranges[0][0] = first, ranges[0][1] = n; break;
    }
    // An operator with a single range leaves the second at {0, 0}, which adds nothing. In count
    // mode no matching entry has to be fetched beyond those the search itself compared.
    const int32_t count = std::max(ranges[0][1] - ranges[0][0], 0) + std::max(ranges[1][1] - ranges[1][0], 0);
    if (mode == aagmrReturnCountOnly)
        return count;
    found.reserve(size_t(mode == aagmrReturnOneRecordOnly ? std::min(count, 1) : count));
    // The one-record test stands in the inner condition so that it stops both ranges. The record
    // returned is the first in key order, where ScanMatches returns the first in physical order.
    for (const auto& range : ranges)
        for (int32_t k = range[0]; k < range[1] && !(mode == aagmrReturnOneRecordOnly && !found.empty()); ++k)
            found.push_back(entries.At(k, hint));
    return int32_t(found.size());
}

// ---- index choice ----

std::string TTableSearch::KeyFieldName(int32_t fieldNo) const {
    // A key part without a field header is the record id, which goes by the table's sequence name.
    if (fieldNo < 0 || size_t(fieldNo) >= table_.fieldHeaderList.size())
        return table_.tableHeader.sequenceName.str();
    return table_.fieldHeaderList[size_t(fieldNo)].name.str();
}

std::string TTableSearch::DescFieldsOf(const IndexHeaderType& index) const {
    std::string names;
    for (int32_t k = 0; k < index.indexCount && size_t(k) < index.indexFields.size(); ++k) {
        const int32_t f = index.indexFields[size_t(k)];
        // A part is descending when the whole index is, or when its own order bit is clear. With
        // fields 2, -1, 4 and order bits set, clear, clear, only the name of field 4 is returned,
        // as the record id is left out.
        const bool down = index.descending || !IndexHeaderType::FlagBit(index.indexOrders, k);
        if (f < 0 || !down)
            continue;
        if (!names.empty())
            names += ';';
        names += KeyFieldName(f);
    }
    return names;
}

bool TTableSearch::ServesFields(const IndexHeaderType& index, const std::vector<std::string>& names,
                                bool CaseSensitive) const {
    // The names must be the leading key fields in the same order: an index on A;B;C serves "A;B"
    // but neither "B;A" nor "B".
    if (index.indexCount < int32_t(names.size()) || index.indexFields.size() < names.size())
        return false;
    bool allText = true;
    bool caseMatches = true;
    for (size_t k = 0; k < names.size(); ++k) {
        const int32_t f = index.indexFields[k];
        if (!SameTextAscii(KeyFieldName(f), names[k]))
            return false;
        const bool text = f >= 0 && IsStringFieldType(table_.fieldHeaderList[size_t(f)].fieldType);
        allText = allText && text;
        const bool caseLess = index.ignoreCase || IndexHeaderType::FlagBit(index.indexCaseIns, int32_t(k));
        // Holds while each field's case handling is the one asked for: a case-less part suits a
        // search that is not case-sensitive, and the other way round.
        caseMatches = caseMatches && caseLess != CaseSensitive;
    }
    // Case decides only when all named fields are text; for a number or the record id it has no
    // meaning.
    return !allText || caseMatches;
}

int32_t TTableSearch::FindIndexForFields(const std::string& Fields, const std::string& DescFields,
                                         bool CaseSensitive) const {
    // The result -1 means "no index", which GetMatchedRecordsArray answers with a scan.
    if (!table_.isTableOpened || Fields.empty())
        return -1;
    std::vector<std::string> names;
    SplitFieldList(Fields, names);
    for (int32_t i = 0; i < table_.indexList.Count(); ++i) {
        // The lowest-numbered index that fits wins. "*" accepts any direction; otherwise an index
        // marked descending as a whole is passed over, and the descending fields must equal
        // DescFields to the letter. They are taken from the entire key, so A;B with B descending
        // does not serve a plain search on A.
        const IndexHeaderType& index = table_.indexHeaderList[size_t(i)];
        // Only ascending indexes serve a search that asks for no descending field.
        if (DescFields != "*" && (index.descending || DescFieldsOf(index) != DescFields))
            continue;
        if (ServesFields(index, names, CaseSensitive))
            return i;
    }
    return -1;
}

} // namespace zam
