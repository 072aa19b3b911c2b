// What a query component hands an SQL script to: the script is tokenized (parameters
// substituted), every statement is parsed into a command before the first one runs, and the
// commands then run one after another, without a transaction. The last command stays alive
// after the run so that its result (a SELECT's result dataset and operator tree) can be shown.
#pragma once

#include "engine/sql/SQLCommand.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

class TParams;
class TEasySQLInsert;

class TSQLScriptProcessor {
public:
    // Lexical and syntax errors of any statement are raised here, before anything runs.
    TSQLScriptProcessor(const std::string& SQLScript, const TParams* Params);
    ~TSQLScriptProcessor();
    TSQLScriptProcessor(const TSQLScriptProcessor&) = delete;
    TSQLScriptProcessor& operator=(const TSQLScriptProcessor&) = delete;

    // Runs the commands in order against Query; each but the last is freed once it has run.
    // An error stops the run: what ran before it stays done.
    void ExecSQL(TDataSet* Query);
    // The last command's result set; null when it has none.
    TDataSet* GetResultDataset();
    // The root of the last command's operator tree (native 1068 unless it is a cursor command).
    TEasyAO* GetResultAO();

    int32_t QueryCount() const { return int32_t(Queries.size()); }
    // A script of one statement that can take new parameter values without being parsed
    // again (see TEasySQLCommand::Rebind) takes them; False when it must be made anew.
    bool Rebind(const TParams& Params);
    // Runs another script as this one when it is the same INSERT with other constant
    // values (see TEasySQLInsert::RebindText); False when it must be parsed (also when
    // it has an error, which its parse then reports).
    bool RebindText(const std::string& SQLScript, const TParams& Params);
    // Whether the script is one statement worth keeping for such runs (an INSERT of values:
    // it keeps no result between runs).
    bool KeptBetweenRuns() const;
    // Whether the next run is a kept INSERT of bound values only, which needs nothing of
    // the query's database: its target is a handle of its own.
    bool RunsOnBoundValues() const;

private:
    void Dispatch();
    std::unique_ptr<TEasySQLCommand> CreateCommand();
    void CheckDefinitionObject(const TToken& First);
    void CheckCommandEnd(const TEasySQLCommand& Command);

    std::string FScript;
    std::unique_ptr<TEasyLexer> FLex;
    // The script's tokens with the parameter references kept, made at the first rebind.
    std::unique_ptr<TEasyLexer> FRawLex;
    size_t FRawParams = 0;                                 // FRawLex's parameter tokens
    std::vector<std::unique_ptr<TEasySQLCommand>> Queries; // null once run and freed
    TEasySQLInsert* FInsert = nullptr; // the script's only statement, when an INSERT
};

} // namespace zam
