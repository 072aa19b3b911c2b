// What a dataset tells a data provider: the declining defaults of the provider hooks,
// key fields from the fields' flags, index fields, and field definitions brought up to date.
#include "platform/db/DataSet.h"

#include "platform/db/Params.h"
#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zam;
using zam::test::TMemoryDataSet;

namespace {

std::vector<TMemoryDataSet::TColumn> Fruit() {
    return {{"ID", ftAutoInc}, {"NAME", ftString, 20}, {"QTY", ftInteger}};
}

} // namespace

TEST(ProviderSupport, TheDefaultsDecline) {
    TMemoryDataSet ds(Fruit());
    // The name opens the error text expected below.
    ds.Name = "Fruit";
    ds.Open();
    TParams params;
    params.CreateParam(ftInteger, "QTY").SetAsInteger(3);
    // Passed so that a result could be handed back; it has to stay empty when the call raises.
    std::unique_ptr<TDataSet> result;
    try {
        ds.ProviderExecute("delete from Fruit where QTY = :QTY", params, &result);
        // This records the failure without leaving the test, so the other defaults are still
        // checked.
        ADD_FAILURE() << "executed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Fruit: SQL statements are not supported by this dataset");
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(ds.ProviderIsSQLBased());
    EXPECT_FALSE(ds.ProviderIsSQLSupported());
    EXPECT_FALSE(ds.ProviderInTransaction());
    // Start and end are accepted without raising but open nothing, so the dataset still reports no
    // transaction.
    ds.ProviderStartTransaction();
    ds.ProviderEndTransaction(true);
    EXPECT_FALSE(ds.ProviderInTransaction());
    EXPECT_EQ(ds.ProviderGetQuoteChar(), "");
    EXPECT_EQ(ds.ProviderGetTableName(), "");
    ds.ProviderSetCommandText("Other");
    EXPECT_EQ(ds.ProviderGetTableName(), "") << "no table to name";
    EXPECT_EQ(ds.ProviderGetDefaultOrder(), nullptr);
    EXPECT_EQ(ds.ProviderGetIndexDefs(0).Count(), 0);
    EXPECT_EQ(ds.ProviderGetParams(), nullptr);
    ds.ProviderSetParams(params);
    ds.ProviderReset();
    EXPECT_FALSE(ds.ProviderUpdateRecord(ukInsert, ds)) << "left to the provider";
    // The hooks called above must leave the open dataset in its browse state.
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(ProviderSupport, KeyFieldsAreTheFieldsFlaggedAsKeys) {
    TMemoryDataSet ds(Fruit());
    ds.Open();
    // Even the auto-increment ID is no key until its flag says so. Fields start with pfInUpdate
    // and pfInWhere but without pfInKey.
    EXPECT_EQ(ds.ProviderGetKeyFields(), "");
    EXPECT_TRUE(ds.FieldByName("NAME")->ProviderFlags.Contains(pfInUpdate));
    EXPECT_TRUE(ds.FieldByName("NAME")->ProviderFlags.Contains(pfInWhere));
    // QTY is flagged before ID, yet the list below has ID first, because it follows the fields and
    // not the order of flagging.
    ds.FieldByName("QTY")->ProviderFlags.Include(pfInKey);
    ds.FieldByName("ID")->ProviderFlags.Include(pfInKey);
    EXPECT_EQ(ds.ProviderGetKeyFields(), "ID;QTY") << "in field order";
}

TEST(ProviderSupport, AFieldIsAnIndexFieldWhenTheDatasetSaysSo) {
    TMemoryDataSet ds(Fruit());
    // Lower case here and upper case in the column: the match ignores case.
    ds.IndexField = "name";
    ds.Open();
    EXPECT_TRUE(ds.FieldByName("NAME")->IsIndexField());
    EXPECT_FALSE(ds.FieldByName("QTY")->IsIndexField());
    // Entries written while opening would otherwise count in the exact comparison of the whole log
    // below.
    ds.ClearLog();
    ds.UpdateIndexDefs();
    EXPECT_EQ(ds.Log, (TMemoryDataSet::TLog{"RefreshIndexDefs"}));
}

TEST(ProviderSupport, FieldDefinitionsAreReadUntilUpToDate) {
    TMemoryDataSet ds(Fruit());
    ds.UpdateFieldDefs();
    EXPECT_EQ(ds.FieldDefs().Count(), 3) << "a closed dataset too";
    EXPECT_TRUE(ds.FieldDefs().Updated);
    // The definitions are marked Updated by now, so this call reads nothing and the count stays at
    // one.
    ds.UpdateFieldDefs();
    EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "InternalInitFieldDefs"), 1);
    // A property change ends the up-to-date state, so the next update reads the definitions a
    // second time.
    ds.DataEvent(dePropertyChange);
    ds.UpdateFieldDefs();
    EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "InternalInitFieldDefs"), 2) << "a property changed";
}
