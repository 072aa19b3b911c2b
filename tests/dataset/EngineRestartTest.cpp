// The engine stopped and started again inside one process: the string formats and
// cipher classes stay usable, for a string field's value with the engine running and
// for code that runs without it.
#include "tests/dataset/keys/DatasetTables.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblStrFormats.h"

namespace zam {
namespace {

class EngineRestart : public test::DatasetTables {};

TEST_F(EngineRestart, StringFormatsOutliveAShutdownAndARestart) {
    EngineShutdown();
    EXPECT_EQ(ConvertToStringFormat("AB", fmtHEX), "4142") << "after the engine stopped";
    EXPECT_NE(FindCipherClass("Rijndael"), nullptr);

    EngineStartup();
    CreateTable("titles", {{"Title", ftString, 20, false}}, {});
    TEasyDataset& ds = Dataset("titles");
    ds.Open();
    AddRecord(ds, {{"Title", "AB"}});
    ds.First();
    EXPECT_EQ(ConvertToStringFormat(ds.FieldByName("Title")->AsString(), fmtHEX), "4142") << "after the restart";
    EXPECT_EQ(ConvertFromStringFormat(std::string("4142"), fmtHEX), "AB");
    ds.Close();

    // A second stop and start: the same.
    EngineShutdown();
    EngineStartup();
    ds.Open();
    EXPECT_EQ(ConvertToStringFormat(ds.FieldByName("Title")->AsString(), fmtMIME64), "QUI=");
}

} // namespace
} // namespace zam
