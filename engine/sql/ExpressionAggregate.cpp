/*
 * Computes the set functions of SQL by gathering rows into a node and turning what was gathered
 * into the group's result. Accumulate reads the argument through the operator it was bound to, so
 * AssignAO has to come before the first row. SUM, MIN and MAX build their result in Data as the
 * rows come, while COUNT and AVG keep count and AvgSum and write Data when GetDataValue asks for
 * it. For a DISTINCT COUNT, SUM or AVG, a value first passes Skip, which looks it up in the
 * group's TDistinctValues table and stores it when new. SwapState exchanges all of this, so one
 * node can serve many groups in turn.
 */
#include "engine/sql/ExpressionAggregate.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/ValueOperators.h"
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/ETblExcept.h"

namespace zam {

namespace {

constexpr int kNativeNoChildren = 76;        // "Error - no children in expression node"
constexpr int kNativeNotNumericSetArg = 2109; // "Not numeric argument in numeric operator '%s'"

} // namespace

// ---- the values a group has seen ----

TDistinctValues::TDistinctValues(TFieldType Type, int32_t Size) : FTable(std::make_unique<TEasyTable>()) {
    // A record id is no value a table field can be given: such values are kept as integers.
    FType = Type == ftAutoInc ? ftInteger : Type;
    TEasyTable& t = *FTable;
    t.SetInMemory(true);
    // Named before the name is drawn, so that the test below looks where the table goes.
    t.SetDatabaseName("MEMORY");
    // Several DISTINCT aggregates can have their tables in memory at the same time, so a drawn
    // name that is already taken is thrown away and another is drawn.
    std::string name;
    do {
        MakeRandomName("TEMP_TABLE_", name);
        t.SetTableName(name);
    } while (t.Exists());
    t.FieldDefs().Clear();
    t.IndexDefs().Clear();
    t.FieldDefs().Add("Expr", FType, Size);
    t.IndexDefs().Add("Index", "Expr");
    t.CreateTable();
    // The destructor does not run for an object whose constructor throws, so from here on, with
    // the table created, a failure has to delete it by hand.
    try {
        t.SetIndexName("Index");
        t.Open();
    } catch (...) {
        Release();
        throw;
    }
}

TDistinctValues::~TDistinctValues() {
    Release();
}

// Runs from the destructor and from a failed constructor, hence noexcept. FTable is empty
// afterwards, so a second call returns at once.
void TDistinctValues::Release() noexcept {
    if (!FTable)
        return;
    try {
        FTable->Close();
        FTable->DeleteTable();
    } catch (...) { // a table that cannot go now goes with its memory store
    }
    FTable.reset();
}

// Both the search key and the inserted value go through this conversion; if only one did, a value
// could be stored in one type and looked up in another.
TETblDataValue TDistinctValues::Stored(const TETblDataValue& Value) const {
    if (Value.DataType() == FType)
        return Value;
    return ConvertedDataValue(Value, FType);
}

bool TDistinctValues::IsNew(const TETblDataValue& Value) {
    TEasyTable& t = *FTable;
    if (t.IsEmpty())
        return true;
    // SetKey turns the field assignment that follows into filling the search key instead of
    // editing a record; GotoKey then looks the key up in the index the constructor selected.
    t.SetKey();
    TDatasetAccess(t).SetFieldValue(Stored(Value), 0);
    return !t.GotoKey();
}

void TDistinctValues::Add(const TETblDataValue& Value) {
    TEasyTable& t = *FTable;
    t.Insert();
    try {
        TDatasetAccess(t).SetFieldValue(Stored(Value), 0);
        t.Post();
    } catch (...) {
        // Takes the table out of insert state, so that the failed record is dropped and the table
        // can be searched again.
        t.Cancel();
        throw;
    }
}

// ---- a group's state ----

TAggregateState::TAggregateState() = default;
// Defined here because destroying or moving the unique_ptr needs TDistinctValues as a complete
// type, and the header declares the state before that class.
TAggregateState::~TAggregateState() = default;
TAggregateState::TAggregateState(TAggregateState&&) noexcept = default;
TAggregateState& TAggregateState::operator=(TAggregateState&&) noexcept = default;

// ---- the node ----

TETblExprNodeAggregated::TETblExprNodeAggregated(TETblDataOperator Op) : TETblExprNode(Op) {}

TETblExprNodeAggregated::TETblExprNodeAggregated(TETblDataOperator Op, bool Distinct, TETblExprNodePtr Node)
    : TETblExprNode(Op, std::move(Node)), distinct(Distinct) {}

TETblExprNodeAggregated::~TETblExprNodeAggregated() = default;

bool TETblExprNodeAggregated::CanBeAssigned(TEasyAO* AO) {
    // The base check asks the argument's fields; COUNT(*) has no child, so any grouping can take
    // it.
    return AO && AO->IsAOGroupBy() && TETblExprNode::CanBeAssigned(AO);
}

void TETblExprNodeAggregated::Init() {
    count = 0;
    Data.Clear();
    if (Operator == doAVG)
        AvgSum.Clear();
    // A group without values then yields a NULL that already has the result type. MIN and MAX
    // start from the cleared Data and take their type from the values.
    if (Operator == doSUM)
        Data.SetNull(GetDataType());
    if (!distinct)
        return;
    TETblExprNode* argument = Argument();
    if (!argument)
        throw ETblException(kNativeNoChildren);
    // The previous group's table goes before the next one is made.
    FTempTable.reset();
    FTempTable = std::make_unique<TDistinctValues>(argument->GetDataType(), argument->GetDataSize());
}

// Has a side effect under DISTINCT, so it must be called once per row. For 5, NULL, 5, 7 it lets
// through the first 5 and the 7: COUNT gives 2 and SUM gives 12.
bool TETblExprNodeAggregated::Skip(const TETblDataValue& Value) {
    if (Value.IsNull())
        return true;
    if (!distinct || !FTempTable)
        return false;
    if (!FTempTable->IsNew(Value))
        return true;
    FTempTable->Add(Value);
    return false;
}

void TETblExprNodeAggregated::CheckNumeric(const TETblDataValue& Value, const char* FunctionName) {
    // A NULL passes whatever its type, because Skip drops it right after this check.
    if (!Value.IsNull() && !IsNumericFieldType(Value.DataType()))
        throw ETblException(kNativeNotNumericSetArg, nullptr, {FunctionName});
}

// For MIN over 7, NULL, 3 the 7 is taken because Data is still NULL, the NULL is ignored, and 3
// replaces 7 because it compares as ecrLower. A value equal to the current extreme leaves Data as
// it is.
void TETblExprNodeAggregated::KeepExtreme(const TETblDataValue& Value, TETblCompareResult Wanted) {
    if (Data.IsNull()) {
        Data = Value;
        return;
    }
    if (!Value.IsNull() && CompareDataValues(Value, Data, false, false) == Wanted)
        Data = Value;
}

void TETblExprNodeAggregated::Accumulate() {
    // Returns before the argument is read: COUNT(*) has none, and it counts rows with NULLs too.
    if (Operator == doCOUNTALL) {
        ++count;
        return;
    }
    const TETblDataValue& value = ValueOf(0, nullptr);
    switch (Operator) {
    case doCOUNT:
        if (!Skip(value))
            ++count;
        break;
    case doSUM:
        CheckNumeric(value, "sum");
        // The sum grows in the type the result column is given, so that it never wraps
        // in the narrower width of its argument.
        if (!Skip(value))
            AccumulateDataValue(Data, value, GetDataType());
        break;
    case doAVG:
        CheckNumeric(value, "avg");
        if (!Skip(value)) {
            AddDataValues(AvgSum, value, true);
            ++count;
        }
        break;
    // MIN and MAX do not call Skip, since a repeated value cannot change an extreme.
    case doMIN:
        KeepExtreme(value, ecrLower);
        break;
    case doMAX:
        KeepExtreme(value, ecrGreater);
        break;
    default:
        break;
    }
}

const TETblDataValue& TETblExprNodeAggregated::GetDataValue(TEasyDataset*) {
    switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
        SetIntegerValue(Data, count);
        break;
    // Starts again from AvgSum at each call, so asking twice does not divide twice. For 2, NULL, 4
    // the sum is 6 and count is 2, because the NULL raised neither.
    case doAVG: {
        Data = AvgSum;
        TETblDataValue divisor;
        SetIntegerValue(divisor, count);
        DivideDataValues(Data, divisor);
        break;
    }
    default:
        break;
    }
    return Data;
}

TFieldType TETblExprNodeAggregated::GetDataType() {
    TETblExprNode* argument = Argument();
    switch (Operator) {
    case doSUM: {
        if (!argument)
            return ftUnknown;
        const TFieldType type = argument->GetDataType();
        // Two ftSmallint values of 30000 add up to 60000, which no longer fits 16 bits but fits
        // ftLargeint.
        return type == ftFloat || type == ftCurrency ? type : ftLargeint;
    }
    case doAVG:
    case doMIN:
    case doMAX:
        return argument ? argument->GetDataType() : ftUnknown;
    case doCOUNT:
    case doCOUNTALL:
        return ftInteger;
    default:
        return ftUnknown;
    }
}

// Operator and the distinct flag stay with the node, so a state belongs to the node that gathered
// it. Init works on whatever state is in the node, so a new group's state must be in place when
// Init is called.
void TETblExprNodeAggregated::SwapState(TAggregateState& State) noexcept {
    std::swap(count, State.count);
    std::swap(Data, State.data);
    std::swap(AvgSum, State.avgSum);
    std::swap(FTempTable, State.distinct);
}

void CollectAggregates(TETblExprNode* Node, std::vector<TETblExprNodeAggregated*>& Found) {
    if (!Node)
        return;
    // The search ends at an aggregate and does not enter its argument. SUM(x) + MAX(y) gives the
    // SUM node, then the MAX node.
    if (auto* aggregate = dynamic_cast<TETblExprNodeAggregated*>(Node)) {
        Found.push_back(aggregate);
        return;
    }
    for (TETblExprNodePtr& child : Node->Children)
        CollectAggregates(child.get(), Found);
}

std::string TETblExprNodeAggregated::TestTree(int Indent) {
    return Indentation(Indent) + "(" + DataOperatorToString(Operator) + ") " + "  <group function>\r\n" +
           ChildTrees(Indent);
}

} // namespace zam
