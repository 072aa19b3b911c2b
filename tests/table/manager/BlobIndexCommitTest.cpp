// A store that journals its writes keeps an overflow flush's writes for the next
// commit, so the overflow leaves the BLOB index to that commit: the index file stays
// as the last flush wrote it while records go out to make room, and the flush after
// them writes it. A crash in between returns every file to the last flush (the crash
// tests cover that); here the files are read between the two.
#include "tests/table/manager/CrashTestSupport.h"

using namespace zam;
using namespace zam::crashtest;

namespace {

std::vector<uint8_t> Bytes(const TTempFolder& dir, std::string_view ext) {
    return ReadWholeFile(dir / ("t" + std::string(ext)));
}

TEST(BlobIndexAtCommit, OverflowsLeaveTheIndexFileToTheNextFlush) {
    TTempFolder dir;
    TWorkload work(4242);
    TModel model;
    TRegistriesScope engine;
    TDatabaseSession session(TStore::Folder, dir.str(), nullptr);
    session.CreateTable();
    TEasyDataManager& m = session.Open();
    for (int k = 0; k < 40; ++k)
        work.Step(&m, model);
    m.FlushBuffers();
    const std::vector<uint8_t> records = Bytes(dir, recordFileExt);
    const std::vector<uint8_t> blobIndex = Bytes(dir, blobIndexFileExt);

    m.bufferLog->MaxItems = 2;
    for (int k = 0; k < 60; ++k)
        work.Step(&m, model);
    // Only an overflow writes here: nothing else flushes between the two flushes.
    ASSERT_NE(Bytes(dir, recordFileExt), records) << "no overflow wrote records";
    EXPECT_EQ(Bytes(dir, blobIndexFileExt), blobIndex) << "an overflow wrote the BLOB index";

    m.FlushBuffers();
    EXPECT_NE(Bytes(dir, blobIndexFileExt), blobIndex) << "the flush did not write the BLOB index";
    session.Close();
    TModel found;
    ASSERT_TRUE(ReadTable(session.Open(), found));
    EXPECT_TRUE(found == model);
}

} // namespace
