// The script processor's dispatch: every statement is parsed before any runs, the first
// words choose the command, and the errors of blank scripts, unknown words, incomplete
// definitions and unread tokens.
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLProcessor.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {

// The native code and the message of the error the script's dispatch raises; 0 when none.
std::pair<int, std::string> DispatchError(const std::string& script) {
    try {
        TSQLScriptProcessor processor(script, nullptr);
    } catch (const ETblException& e) {
        return {e.NativeError, e.what()};
    }
    return {0, ""};
}

} // namespace

TEST(ScriptProcessor, DispatchErrors) {
    struct {
        const char* script;
        int native;
        const char* inMessage;
    } cases[] = {
        {"", 1001, "Blank SQL command"},
        {"-- nothing;", 1001, "Blank SQL command"},
        {"  ; ;", 1001, "Blank SQL command"},
        {"SELECT * FROM t;\nSELEKT * FROM t", 1059, "'SELEKT' found at line 2, column 1"},
        {"WHERE a = 1", 1003, "'WHERE'"},
        {"42", 1059, "'42'"},
        {"CREATE VIEW v", 2002, "'VIEW' found at line 1, column 8"},
        {"SELECT * FROM t;\n\nDROP", 2036, "at line 3"},
        {"ALTER VIEW v", 2035, "'VIEW'"},
        {"CREATE", 2001, "line 1"},
        {"SELECT * FROM t x y", 1006, "'y'"},
        {"(SELECT * FROM t) z", 1006, "'z'"},
        {"SELECT * FROM t; SELECT * FROM u ORDER 1", 1045, ""}, // the second statement's syntax
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto [native, message] = DispatchError(c.script);
        EXPECT_EQ(native, c.native);
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
}

TEST(ScriptProcessor, ParsesEveryStatementFirst) {
    TSQLScriptProcessor processor("SELECT * FROM a; (SELECT x FROM b UNION SELECT x FROM c);\nSELECT 1 + 2 v FROM d",
                                  nullptr);
    EXPECT_EQ(processor.QueryCount(), 3);
    EXPECT_EQ(processor.GetResultAO(), nullptr); // nothing has run yet
}
