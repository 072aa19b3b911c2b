// The engine as the program uses it: only its public face (engine/api) and the
// platform's dataset framework. The build checks that this file includes nothing else.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "engine/api/Errors.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zam {
namespace {

using test::TEngineRun;

// Gives each test a new database named "catalogue" in a temporary folder. The tests reach it by
// that name, so their tables and queries need no reference to the fixture's database object.
class PublicFace : public ::testing::Test {
protected:
    PublicFace() {
        database.SetDatabaseName("catalogue");
        database.SetDatabaseFileName(dir / "catalogue.edb");
        database.CreateDatabase();
    }
    // Runs before the members are destroyed, so the database closes while the engine and the
    // folder still exist.
    ~PublicFace() override { database.Close(); }

    // Records: id, Title, Released (indexed), Sleeve (a BLOB): three records.
    void MakeRecords(TEasyTable& t, const std::string& password = "") {
        t.SetDatabaseName("catalogue");
        t.SetTableName("records");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Title", ftString, 40);
        t.FieldDefs().Add("Released", ftInteger);
        t.FieldDefs().Add("Sleeve", ftBlob);
        t.IndexDefs().Add("byYear", "Released", 0);
        // An empty password makes a plain table. Both settings come before CreateTable, which
        // makes the table with them.
        t.SetEncrypted(!password.empty());
        t.SetPassword(password);
        t.CreateTable();
        t.Open();
        const struct {
            const char* title;
            int year;
        } rows[] = {{"Blue Train", 1958}, {"Kind of Blue", 1959}, {"Giant Steps", 1960}};
        for (const auto& row : rows) {
            // The id is left unset, as the field is of the auto-increment type.
            t.Append();
            t.FieldByName("Title")->SetAsString(row.title);
            t.FieldByName("Released")->SetAsInteger(row.year);
            {
                // The stream lives in a block of its own, so it is destroyed before the record is
                // posted.
                std::unique_ptr<TStream> sleeve = t.CreateBlobStream(t.FieldByName("Sleeve"), bmWrite);
                const std::string image = std::string("sleeve of ") + row.title;
                sleeve->Write(image.data(), int64_t(image.size()));
            }
            t.Post();
        }
        t.Close();
    }

    // The order matters: members are destroyed from the last to the first, so the database goes
    // before the engine and the folder with its file goes last.
    test::TTempFolder dir;
    TEngineRun engine;
    TEasyDatabase database;
};

// A table made, filled (a BLOB value through the dataset's stream) and read back through
// its index and through a query with a parameter.
TEST_F(PublicFace, TableAndQueryWorkThroughTheFaceAlone) {
    TEasyTable table;
    MakeRecords(table);

    table.SetIndexName("byYear");
    table.Open();
    std::vector<std::string> titles;
    // Walks backwards from the last record until Bof, so the ascending years come out as 1960,
    // 1959, 1958.
    for (table.Last(); !table.Bof(); table.Prior())
        titles.push_back(table.FieldByName("Title")->AsString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Giant Steps", "Kind of Blue", "Blue Train"}));
    // An assertion, not an expectation: the BLOB read below needs this record to be the current
    // one.
    ASSERT_TRUE(table.Locate("Title", TVariant(std::string("Kind of Blue")), {}));
    {
        std::unique_ptr<TStream> sleeve = table.CreateBlobStream(table.FieldByName("Sleeve"), bmRead);
        // The stream arrives as the framework's base type; the cast checks that it is the type the
        // public face declares.
        ASSERT_NE(dynamic_cast<TEasyBlobStream*>(sleeve.get()), nullptr);
        std::string image(size_t(sleeve->Size()), '\0');
        sleeve->Read(image.data(), int64_t(image.size()));
        EXPECT_EQ(image, "sleeve of Kind of Blue");
    }
    table.Close();

    TEasyQuery query;
    query.SetDatabaseName("catalogue");
    // With 1959 for the parameter, the rows of 1959 and 1960 match and the one of 1958 is left
    // out.
    query.SetSQL("SELECT Title FROM records WHERE Released >= :y ORDER BY Released");
    query.ParamByName("y").SetAsInteger(1959);
    query.Open();
    std::vector<std::string> found;
    for (query.First(); !query.Eof(); query.Next())
        found.push_back(query.FieldByName("Title")->AsString());
    EXPECT_EQ(found, (std::vector<std::string>{"Kind of Blue", "Giant Steps"}));
    query.Close();

    query.SetSQL("UPDATE records SET Released = Released + 1 WHERE Released < 1960");
    query.ExecSQL();
    // The years 1958 and 1959 lie below 1960, so two rows change; 1960 itself does not.
    EXPECT_EQ(query.RowsAffected(), 2);
}

// The engine's refusals reach the program as ETblException with their native codes.
TEST_F(PublicFace, RefusalsCarryTheirNativeCodes) {
    TEasyDatabase second;
    try {
        // The fixture's component already holds this name, so the refusal is expected from the
        // setter itself, before any file is named or opened.
        second.SetDatabaseName("catalogue");
        FAIL() << "a second component took the name of the first";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, kNativeDuplicateDatabaseName);
    }

    TEasyQuery query;
    query.SetDatabaseName("catalogue");
    query.SetSQL("SELECT * FROM records");
    // MakeRecords is not called in this test, so the database has no "records" table for the query
    // to find.
    EXPECT_THROW(query.Open(), Exception) << "the table does not exist";
}

// An enciphered table opens with its password and is refused with another.
TEST_F(PublicFace, EncipheredTableOpensWithItsPassword) {
    {
        // Scoped so that the creating component, which was given the password, is gone before the
        // table is opened again.
        TEasyTable made;
        MakeRecords(made, "secret");
    }
    // Each round uses a new component, so the password of the first round cannot carry over to the
    // second.
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "password known" : "password unknown");
        TEasyTable table;
        table.SetDatabaseName("catalogue");
        table.SetTableName("records");
        table.SetPassword(known ? "secret" : "other");
        if (known) {
            table.Open();
            // Counts the three rows of MakeRecords, so the check goes beyond the opening itself.
            EXPECT_EQ(table.RecordCount(), 3);
            table.Close();
        } else {
            EXPECT_THROW(table.Open(), Exception);
        }
    }
}

} // namespace
} // namespace zam
