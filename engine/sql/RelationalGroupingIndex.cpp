// Grouping from a covering index: when an index of the input table leads with the
// grouping columns and its key fields hold every column the aggregates read, its entries
// are the input in grouping order, and the index's copies of their keys hold every value
// the grouping needs. A group is then a run of equal leading keys in those copies: no
// record is fetched, nothing is hashed, and one group is held at a time.
//
// Only where the index's equality is the grouping's: case-sensitive ascending text and
// integer grouping columns (NULL first, as one group). The input must show every record
// of its table (no filter, no window), and nothing outside the aggregates may read a
// non-grouping column (whose row a walk of another index would choose).
#include "engine/sql/RelationalGrouping.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/TableAccess.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionAggregate.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/RelationalAlgebraKeys.h"
#include "engine/table/index/IndexKey.h"
#include "engine/table/index/TableIndexKeys.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

// The columns of AO that the tree reads; false when a field is bound to another operator.
bool CollectReads(const TETblExprNode* Node, const TEasyAO* AO, std::vector<int32_t>& Columns) {
    if (!Node)
        return true;
    if (const auto* field = dynamic_cast<const TETblExprNodeField*>(Node)) {
        if (field->FAO != AO)
            return false;
        Columns.push_back(field->FieldNumber);
        return true;
    }
    return std::all_of(Node->Children.begin(), Node->Children.end(),
                       [&](const TETblExprNodePtr& child) { return CollectReads(child.get(), AO, Columns); });
}

// Types whose index equality is the grouping's equality, value for value.
bool GroupsByIndexEquality(TFieldType Type) {
    return Type == ftString || IsIntegerKeyType(Type);
}

// Types an aggregate reads from a key as the table's own field read gives them.
bool ReadsAsStored(TFieldType Type) {
    return GroupsByIndexEquality(Type) || Type == ftFloat || Type == ftCurrency || Type == ftBoolean;
}

} // namespace

bool TEasyAOGroupBy::AggregateReads(std::vector<int32_t>& Columns) {
    for (const TETblExprNodeAggregated* aggregate : FAggregates)
        if (!CollectReads(aggregate, this, Columns))
            return false;
    return std::all_of(Columns.begin(), Columns.end(), [this](int32_t c) { return c >= 0 && c < FInputColumns; });
}

int32_t TEasyAOGroupBy::CoveringIndex(const TTableAccess& Table, const std::vector<int32_t>& Reads) {
    const auto tableField = [this](int32_t column) { return FInput->FieldLink(column).FieldNo; };
    int32_t best = -1, bestFields = 0;
    for (int32_t i = 0; i < int32_t(Table.Indexes().size()); ++i) {
        const IndexHeaderType& index = Table.Indexes()[size_t(i)];
        const std::vector<int32_t>& fields = index.indexFields;
        bool fits = !index.descending && !index.ignoreCase && int32_t(fields.size()) >= FFields.ItemCount;
        for (int32_t k = 0; fits && k < FFields.ItemCount; ++k) {
            const int32_t column = FFieldLinks[size_t(FFields.Items[size_t(k)])].FieldNo;
            fits = fields[size_t(k)] == tableField(column) && IndexHeaderType::FlagBit(index.indexOrders, k) &&
                   !IndexHeaderType::FlagBit(index.indexCaseIns, k) &&
                   GroupsByIndexEquality(FInput->FieldLink(column).FieldType);
        }
        for (size_t r = 0; fits && r < Reads.size(); ++r)
            fits = ReadsAsStored(FInput->FieldLink(Reads[r]).FieldType) &&
                   std::ranges::find(fields, tableField(Reads[r])) != fields.end();
        if (fits && (best < 0 || int32_t(fields.size()) < bestFields)) {
            best = i;
            bestFields = int32_t(fields.size());
        }
    }
    return best;
}

void TEasyAOGroupBy::PlaceKeyColumns(const TTableAccess& Table, int32_t Index) {
    const IndexHeaderType& index = Table.Indexes()[size_t(Index)];
    FKeyPlaces.assign(size_t(FInputColumns), TKeyPlace{});
    int32_t at = 0;
    for (const int32_t field : index.indexFields) {
        if (field < 0) { // the record id: its value alone
            at += 4;
            continue;
        }
        const int32_t size = Table.FieldSize(field);
        const TFieldType type = Table.FieldType(field);
        for (int32_t c = 0; c < FInputColumns; ++c)
            if (FInput->FieldLink(c).FieldNo == field)
                FKeyPlaces[size_t(c)] = TKeyPlace{at, type, size};
        at += 1 + size + (type == ftString ? 1 : 0); // a text's copy has a terminator of its own
    }
}

bool TEasyAOGroupBy::GroupFromCoveringIndex(bool IsRootAO) {
    if (!FInput->IsAOTable() || FInput->FilterExpr() || FInput->TopRowCount() >= 0 || FInput->FirstRowNo() >= 0)
        return false;
    TEasyTable& table = *FInput->ResultDataset();
    const TTableAccess stored(table);
    std::vector<int32_t> reads;
    if (!stored.Open() || FFields.ItemCount == 0 || !AggregateReads(reads))
        return false;
    TSessionLock lock(table.DBSession());
    const int32_t index = CoveringIndex(stored, reads);
    if (index < 0)
        return false;
    FKeyCopies = stored.IndexKeyCopies(index);
    if (!FKeyCopies)
        return false;
    FKeyOrder = std::make_unique<TIndexKeyCompare>(stored.KeyCompare(index).CompactForm());
    FKeyGroupFields = FFields.ItemCount;
    PlaceKeyColumns(stored, index);
    FIsRootAO = IsRootAO;
    FFromKeys = true;
    FResultDataset->FreezeVisibleRecords();
    Materialize();
    InternalSetIndex();
    return true;
}

void TEasyAOGroupBy::ReadKeyGroup() {
    const int32_t count = FKeyCopies->Count();
    FEOF = FKeyPos >= count;
    if (FEOF)
        return;
    InitAggregates();
    const uint8_t* first = FKeyCopies->Key(FKeyPos, FKeyHint);
    const uint8_t* key = first;
    do {
        FRowKey = key;
        AccumulateAggregates();
        if (++FKeyPos >= count)
            break;
        key = FKeyCopies->Key(FKeyPos, FKeyHint);
    } while (key == first || FKeyOrder->Compare(first, key, FKeyGroupFields) == 0);
    FRowKey = first; // the group's row shows its grouping values
}

void TEasyAOGroupBy::GetKeyValue(TETblDataValue& Value, int32_t InputColumn, bool bCopy) {
    const TKeyPlace& place = FKeyPlaces[size_t(InputColumn)];
    if (place.offset < 0 || !FRowKey)
        throw Exception("TEasyAOGroupBy.GetFieldValue - column " + std::to_string(InputColumn) +
                        " is not in the index");
    if (FRowKey[place.offset] != 0) {
        Value.SetNull(place.type);
        return;
    }
    const uint8_t* data = FRowKey + place.offset + 1;
    if (!bCopy) {
        Value.Link(place.type, const_cast<uint8_t*>(data), place.size, false); // read only
        return;
    }
    uint8_t* copy = Value.Allocate(place.type, place.size);
    std::memcpy(copy, data, size_t(place.size));
    if (place.type == ftString)
        copy[place.size - 1] = 0; // as the table's own field read copies a text
}

} // namespace zam
