// A table survives its writer being killed at any moment: a child process appends
// records (through the cache and the write-behind log, flushing now and then and
// reporting each flushed count), the parent kills it at a random point, and the
// table must open again with every flushed record intact.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/KilledChild.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <unistd.h>

using namespace zam;
using namespace zam::managertest;
using zam::test::KillChildAfterReports;
using zam::test::TKilledChild;

namespace {

constexpr int rounds = 12;
constexpr int32_t maxRecordsPerChild = 20000;

// Appends until killed (or the cap), flushing every few records and reporting the
// record count each flush made durable. Never returns.
[[noreturn]] void RunWriter(const std::string& directory, int reportFd, uint32_t seed) {
    int status = 0;
    try {
        auto* db = new TEasyDatabaseManager(directory);
        TTestDataset ds;
        if (ds.Attach(new TEasyDataManager("t", db)) != 0)
            _exit(3);
        TEasyDataManager& m = *ds.manager;
        std::mt19937 random(seed);
        const int32_t start = m.tableHeader.recordCount;
        for (int32_t k = start; k < start + maxRecordsPerChild; ++k) {
            AppendNumbered(m, k);
            if (random() % 7 == 0) {
                m.FlushBuffers();
                const int32_t flushed = m.tableHeader.recordCount;
                if (write(reportFd, &flushed, sizeof flushed) != sizeof flushed)
                    _exit(4);
            }
        }
        m.FlushBuffers();
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

TEST(TableManagerCrash, EveryFlushedRecordSurvivesAKill) {
    TTempFolder dir;
    TRegistriesScope engine;
    CreateTableFiles(dir.str(), "t", NumberAndText());
    std::mt19937 random(20261212);
    int32_t durable = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t childSeed = random();
        // Kill after a random number of reported flushes and a random short pause,
        // so the kill lands anywhere: between flushes, inside one, inside the log.
        const int reportsBeforeKill = 1 + int(random() % 40);
        const auto delay = useconds_t(random() % 3000);
        const TKilledChild child = KillChildAfterReports(
            [&](int reportFd) { RunWriter(dir.str(), reportFd, childSeed); }, reportsBeforeKill, delay);
        ASSERT_FALSE(child.FailedBeforeKill()) << "the writer failed before it was killed";
        durable = std::max(durable, child.lastReport);

        TEasyDatabaseManager* db = new TEasyDatabaseManager(dir.str());
        TTestDataset reader;
        TEasyDataManager* m = new TEasyDataManager("t", db);
        ASSERT_EQ(reader.Attach(m), otOpened);
        ASSERT_GE(m->tableHeader.recordCount, durable);
        EXPECT_EQ(m->tableHeader.sequenceValue, m->tableHeader.recordCount);
        for (int32_t k = 0; k < m->tableHeader.recordCount; ++k)
            ASSERT_TRUE(RecordIntact(*m, k));
        reader.Detach();
        delete db;
    }
    EXPECT_GT(durable, 0);
}

} // namespace
