// A table survives its writer being killed at any moment: a child process appends
// records (through the cache and the write-behind log, flushing now and then and
// reporting each flushed count), the parent kills it at a random point, and the
// table must open again with every flushed record intact.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace zam;
using namespace zam::managertest;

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
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const uint32_t childSeed = random();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            RunWriter(dir.str(), pipeFds[1], childSeed);
        }
        close(pipeFds[1]);
        // Kill after a random number of reported flushes and a random short pause,
        // so the kill lands anywhere: between flushes, inside one, inside the log.
        const int reportsBeforeKill = 1 + int(random() % 40);
        int reports = 0;
        int32_t flushed = 0;
        bool childEnded = false;
        while (reports < reportsBeforeKill) {
            const ssize_t got = read(pipeFds[0], &flushed, sizeof flushed);
            if (got != ssize_t(sizeof flushed)) {
                childEnded = true;
                break;
            }
            durable = std::max(durable, flushed);
            ++reports;
        }
        if (!childEnded) {
            usleep(useconds_t(random() % 3000));
            kill(child, SIGKILL);
        }
        // Reports already in the pipe name flushes that completed before the kill.
        while (read(pipeFds[0], &flushed, sizeof flushed) == ssize_t(sizeof flushed))
            durable = std::max(durable, flushed);
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed before it was killed";
        }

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
