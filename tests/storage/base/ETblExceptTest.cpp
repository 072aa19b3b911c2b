/*
 * Checks the error code and text that an exception carries for a native error number, then the
 * constant tables of the engine. The expected rows come from an included table, so a change on the
 * engine's side shows up as a difference. Further cases cover unknown numbers, arguments and the
 * component prefix; the table tests go by index, since position alone ties an entry to its number.
 */
#include "engine/storage/base/ETblConst.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace zam;

#include "ETblExceptExpected.inc"

TEST(ETblException, EveryNativeCodeGivesItsFullText) {
    // Equal counts come first: the loop walks only the expected rows, so a code absent from them
    // would go unnoticed.
    ASSERT_EQ(std::size(kExpectedNatives), size_t(TblNativeErrorCount));
    for (const auto& e : kExpectedNatives) {
        ETblException ex(e.native);
        EXPECT_EQ(ex.NativeError, e.native);
        EXPECT_EQ(ex.ErrorCode, e.errorCode) << "native " << e.native;
        EXPECT_STREQ(ex.what(), e.text) << "native " << e.native;
    }
}

TEST(ETblException, SharedMessagesAndUnknownCodes) {
    for (int native : {11, 41, 42, 45}) {
        ETblException ex(native);
        EXPECT_EQ(ex.ErrorCode, 9);
        // rfind from position 0 can match only at the start, which makes this a prefix test; the
        // ending differs with the native code.
        EXPECT_EQ(std::string(ex.what()).rfind("Invalid field number. Table name = '%s', FieldNo = %d", 0), 0u);
    }
    struct Case { int native; const char* text; };
    // The number is padded to five digits but never cut: 87 gives 00087, while 123456 keeps all
    // six.
    const Case unknown[] = {
        {0, "Unknown error - Native error: 00000"},
        {87, "Unknown error - Native error: 00087"},
        {999, "Unknown error - Native error: 00999"},
        {1094, "Unknown error - Native error: 01094"}, // listed without a message
        {123456, "Unknown error - Native error: 123456"},
    };
    for (const auto& c : unknown) {
        ETblException ex(c.native);
        EXPECT_EQ(ex.ErrorCode, 0);
        EXPECT_STREQ(ex.what(), c.text);
    }
}

TEST(ETblException, FormatsArgumentsAndPrefixesTheComponentName) {
    TComponent table;
    table.Name = "RecordsTable";
    ETblException ex(7, &table, {"records"});
    EXPECT_STREQ(ex.what(), "RecordsTable: Table is not opened, table name = 'records'. - Native error: 00007");

    // The message ends in a blank of its own: two blanks stand before the dash.
    ETblException autoInc(2157, nullptr, {5});
    EXPECT_STREQ(autoInc.what(),
                 "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (5) failed  - Native error: 02157");

    // An empty name adds no prefix, not even the colon.
    TComponent unnamed;
    EXPECT_STREQ(ETblException(1080, &unnamed).what(),
                 "Cannot perform this operation on an open database - Native error: 01080");
}

TEST(ETblException, ArgumentsThatDoNotFitKeepTheOriginalText) {
    // An integer does not fit %s, so the text keeps its placeholder and the native code still
    // follows.
    ETblException ex(7, nullptr, {42});
    EXPECT_STREQ(ex.what(), "Table is not opened, table name = '%s'. - Native error: 00007");
}

TEST(ETblConst, MapCoversEveryMessageAndIsSorted) {
    std::set<int> reached;
    for (int i = 0; i < TblNativeErrorCount; ++i) {
        if (i > 0) {
            // Strictly less, so a code listed twice fails just as one out of order does.
            EXPECT_LT(TblNativeErrorMap[i - 1].native, TblNativeErrorMap[i].native);
        }
        reached.insert(TblNativeErrorMap[i].messageIndex);
    }
    for (int i = 0; i < TblMessageCount; ++i) {
        bool empty = TblMessages[i][0] == '\0';
        bool unused = (i >= 46 && i <= 70) || (i >= 114 && i <= 150) || i >= 193;
        EXPECT_EQ(empty, unused) << "message " << i;
        // Ties the two tables together: a message with text must be reached from some native code,
        // an empty one from none.
        EXPECT_EQ(reached.count(i) == 1, !empty) << "message " << i;
    }
}

TEST(ETblConst, KeywordsTypeNamesAndLevels) {
    struct Case { TReservedWord word; const char* text; };
    const Case words[] = {
        {rwABSOLUTE, "ABSOLUTE"}, {rwEND_EXEC, "END-EXEC"}, {rwSELECT, "SELECT"},
        {rwBLOB_COMPRESSION_LEVEL, "BLOBCOMPRESSIONLEVEL"}, {rwBLOB_BLOCK_SIZE, "BLOBBLOCKSIZE"},
        {rwLAST_AUTOINC, "LASTAUTOINC"}, {rwXOR, "XOR"}, {rwHEX, "HEX"},
    };
    // The enum value is the index, so a word added on one side only would shift the pairs after
    // it.
    for (const auto& c : words)
        EXPECT_STREQ(ReservedWords[c.word], c.text);
    EXPECT_EQ(int(rwNone), 272);

    EXPECT_EQ(SQLTypeNames[1].fieldType, ftAutoInc);
    EXPECT_STREQ(SQLTypeNames[9].name, "LOGICAL");
    EXPECT_EQ(SQLTypeNames[9].fieldType, ftBoolean);
    EXPECT_STREQ(SQLTypeNames[19].description, "Large Integer");
    EXPECT_STREQ(CompressionLevelNames[clMax].name, "MAX");
    EXPECT_EQ(CompressionLevelNames[clFastest].level, clFastest);
}
