// The searches of a dataset over its table's records by single conditions: a value text
// made into a condition's value, one record tested against a condition, every record
// that satisfies one (through an index whose leading key field is the condition's field
// when one fits, else by a scan), and the choice of that index. Both ways apply the same
// compare, so a result never depends on whether an index exists.
//
// The caller holds the engine-wide session lock; records are read through the table's
// record cache.
#pragma once

#include "engine/dataset/RecordMatches.h"
#include "engine/dataset/SearchCondition.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/FormatSettings.h"
#include "platform/db/DB.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

class TTableSearch {
public:
    // Numbers and dates of value texts are read with settings.
    explicit TTableSearch(TEasyDataManager& table, const TFormatSettings& settings = DefaultFormatSettings());
    virtual ~TTableSearch() = default;
    TTableSearch(const TTableSearch&) = delete;
    TTableSearch& operator=(const TTableSearch&) = delete;

    TEasyDataManager& Table() const { return table_; }
    const TFormatSettings& Settings() const { return settings_; }
    int32_t RecordCount() const { return table_.tableHeader.recordCount; }
    // The field number of a name (-1 for the record id); raises for a name that is not a field.
    int32_t FieldNoOf(const std::string& FieldName) const;

    // Converts a value text into field FieldNo's storage form in the buffer (made when not
    // yet assigned). An empty value means NULL: "is null" and "=" with it become "=" with
    // every NULL flag set, "is not null" and "<>" with it "<>" with every NULL flag set.
    void PrepareValueBuffer(int32_t FieldNo, TSearchOperator& SearchOp, const std::string& value,
                            TValueBuffer& valueBuffer) const;
    // The same for a number or a date-time (days since 1899-12-30) of a float, currency,
    // date, time or date-time field, stored as it is: no text between, so that a stored
    // value is found exactly.
    void PrepareNumberBuffer(int32_t FieldNo, double value, TValueBuffer& valueBuffer) const;

    // One record buffer (a slot image) against one condition.
    bool IsRecordMatches(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions,
                         const uint8_t* recordBuf);
    // Sets the flag of every record that satisfies the condition; clears none.
    void GetMatchedRecords(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions,
                           TBitsArray& recordBits);
    // The records that satisfy the condition.
    TRecordMatches MatchedRecords(const TSearchOperation& searchOperation, TFilterOptions curFilterOptions);
    // The physical numbers of the records that satisfy a condition other than LIKE, in the
    // order of the index used (else in physical order).
    void GetMatchedRecordsArray(const TSearchOperation& searchCondition, TFilterOptions curFilterOptions,
                                TaaGMRMode mode, std::vector<int32_t>& FoundRecords, int32_t& FoundRecordCount);

    // The number of an index that can serve a search on Fields (names separated by ";"
    // or ","): its leading key fields are those, text key fields match CaseSensitive,
    // and its descending fields are DescFields ("*": any). -1 when none or not open.
    int32_t FindIndexForFields(const std::string& Fields, const std::string& DescFields, bool CaseSensitive) const;

protected:
    // The text of BLOB field fieldNo for a LIKE test of a record buffer; false when there
    // is none. This reads the stored value of the table's record with the buffer's
    // record id; a dataset answers with the value it holds for its current record.
    virtual bool BlobFieldText(int32_t fieldNo, const uint8_t* recordBuf, std::string& text);
    // The stored value of a record's BLOB field; false when it cannot be read.
    bool ReadBlobText(int32_t fieldNo, int32_t physRecNo, std::string& text);

private:
    class TFieldTest;
    TRecordMatches LikeMatches(const TSearchOperation& op, TFilterOptions options);
    // Both give the number of results: the records taken, or in the count-only mode
    // through an index the number that satisfy the condition.
    int32_t ScanMatches(const TFieldTest& test, TaaGMRMode mode, std::vector<int32_t>& found);
    int32_t IndexMatches(const TFieldTest& test, int32_t indexNo, TaaGMRMode mode, std::vector<int32_t>& found);
    std::string KeyFieldName(int32_t fieldNo) const;
    std::string DescFieldsOf(const IndexHeaderType& index) const;
    bool ServesFields(const IndexHeaderType& index, const std::vector<std::string>& names, bool CaseSensitive) const;
    void StoreValue(int32_t FieldNo, const std::string& value, TValueBuffer& buffer) const;

    TEasyDataManager& table_;
    const TFormatSettings& settings_;
};

} // namespace zam
