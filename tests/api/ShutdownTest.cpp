// A program ends cleanly whether or not it shuts the engine down, also with a table open:
// each case runs the helper program as a child process and then reads what it wrote.
#include "tests/support/TempFolder.h"

#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zam {
namespace {

struct TChildResult {
    bool ended = false; // false: it did not end within the guard and was killed
    int status = 0;
    std::string output;
};

// Runs the helper with the arguments; a child still running after two minutes is
// taken to hang.
TChildResult RunHelper(const std::string& folder, const char* ending, const char* storage) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The helper's never-freed table is meant: no leak report in its exit status.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execl(ZAM_EXIT_HELPER, ZAM_EXIT_HELPER, folder.c_str(), ending, storage, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    TChildResult r;
    for (int waited = 0; waited < 1200 && !r.ended; ++waited) {
        if (waitpid(pid, &r.status, WNOHANG) == pid)
            r.ended = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!r.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &r.status, 0);
    }
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.output.append(buf, size_t(n));
    close(out[0]);
    return r;
}

// The titles of the records of table "records" in the folder.
std::vector<std::string> Titles(const std::string& folder) {
    EngineStartup();
    std::vector<std::string> titles;
    {
        TEasyTable table;
        table.SetDatabaseName(folder);
        table.SetTableName("records");
        table.Open();
        for (table.First(); !table.Eof(); table.Next())
            titles.push_back(table.FieldByName("Title")->AsString());
    }
    EngineShutdown();
    return titles;
}

TEST(ProgramExit, EndsCleanlyWithOrWithoutTheShutdownAndKeepsThePostedRecord) {
    const struct {
        const char* ending;
        const char* storage;
    } cases[] = {{"shutdown", "heap"}, {"shutdown", "static"}, {"return", "heap"},
                 {"return", "static"}, {"exit", "heap"},       {"exit", "static"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ", table " + c.storage);
        test::TTempFolder dir;
        for (int run = 1; run <= 2; ++run) {
            const TChildResult r = RunHelper(dir.str(), c.ending, c.storage);
            ASSERT_TRUE(r.ended) << "the program hung at its end";
            EXPECT_EQ(r.output, "posted\n");
            ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
            EXPECT_EQ(WEXITSTATUS(r.status), 0);
            // Each run's record is there for the next program.
            EXPECT_EQ(Titles(dir.str()), std::vector<std::string>(size_t(run), "last"));
        }
    }
}

} // namespace
} // namespace zam
