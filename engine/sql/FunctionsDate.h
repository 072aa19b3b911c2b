// The date and system functions of the SQL dialect.
//
// TETblExprNodeDateFunction: doSYSDATE, doCURRENT_DATE, doCURRENT_TIME (no operands; the
// clock is read at every evaluation), doTODATE (text) and doTOSTRING (date) with a date
// format model, and the parts of a date or time doYEAR .. doMSECOND (one operand; a NULL
// gives a NULL of the part's type). Day and month names are English whatever the locale.
//
// TETblExprNodeSystem: LASTAUTOINC(table), the last record id the table handed out, read
// by opening the table in the session and database of the operator tree, or of the
// dataset the expression is evaluated for.
#pragma once

#include "engine/sql/DateFormater.h"
#include "engine/sql/ExpressionNode.h"

#include <functional>
#include <memory>
#include <string>

namespace zam {

// The local date and time the date functions read.
using TSQLClock = std::function<TDateTime()>;
TDateTime SQLClockNow();
// Replaces the clock while it lives (tests run the functions at a fixed moment).
class TSQLClockOverride {
public:
    explicit TSQLClockOverride(TSQLClock Clock);
    ~TSQLClockOverride();
    TSQLClockOverride(const TSQLClockOverride&) = delete;
    TSQLClockOverride& operator=(const TSQLClockOverride&) = delete;

private:
    TSQLClock FPrevious;
};

class TETblExprNodeDateFunction : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;
    // TODATE and TOSTRING: the model is parsed once, here.
    TETblExprNodeDateFunction(TETblDataOperator Op, const std::string& FormatStr, TETblExprNodePtr Node);

    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    int32_t GetDataSize() override;
    TFieldType GetDataType() override;
    std::string ClassName() const override { return "TETblExprNodeDateFunction"; }

    std::unique_ptr<TDateFormater> DateFormater; // TODATE and TOSTRING only

private:
    void ToDate(TEasyDataset* DataSet);
    void ToText(TEasyDataset* DataSet);
    void Part(TEasyDataset* DataSet);
};

class TETblExprNodeSystem : public TETblExprNode {
public:
    TETblExprNodeSystem(const std::string& TableName1, bool InMemory1, const std::string& Password1);

    void AssignAO(TEasyAO* AO) override { FAO = AO; }
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    TFieldType GetDataType() override { return ftInteger; }
    std::string ClassName() const override { return "TETblExprNodeSystem"; }

    TEasyAO* FAO = nullptr; // not owned
    std::string TableName, Password;
    bool InMemory = false;
};

} // namespace zam
