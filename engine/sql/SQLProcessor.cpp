#include "engine/sql/SQLProcessor.h"

#include "engine/sql/SQLDefinition.h"
#include "engine/sql/SQLInsert.h"
#include "engine/sql/SQLUnion.h"
#include "engine/sql/SQLUpdateDelete.h"
#include "engine/storage/base/ETblExcept.h"

namespace zam {

constexpr int kNativeBlankScript = 1001;        // "Blank SQL command"
constexpr int kNativeBlankStatement = 1002;
constexpr int kNativeUnknownKeyword = 1003;     // "SQL token expected, but '%s' found ..."
constexpr int kNativeQueryNotEnded = 1006;      // "Unexpected token '%s' found ..."
constexpr int kNativeDeleteNotEnded = 2067;    // "Unexpected token '%s' found ..."
constexpr int kNativeInsertNotEnded = 2068;
constexpr int kNativeUpdateNotEnded = 2069;
constexpr int kNativeNotAKeyword = 1059;        // "SQL token expected, ..."
constexpr int kNativeNoCursor = 1068;           // "No cursor in query."
constexpr int kNativeCreateEnds = 2001;         // "Unexpected end of SQL command found at line %d"
constexpr int kNativeCreateWhat = 2002;         // "'TABLE' or 'INDEX' keyword expected, but '%s' found ..."
constexpr int kNativeDropAlterWhat = 2035;
constexpr int kNativeDropAlterEnds = 2036;

TSQLScriptProcessor::TSQLScriptProcessor(const std::string& SQLScript, const TParams* Params)
    : FScript(SQLScript), FLex(std::make_unique<TEasyLexer>(SQLScript, Params)) {
    Dispatch();
}

TSQLScriptProcessor::~TSQLScriptProcessor() = default;

void TSQLScriptProcessor::Dispatch() {
    if (FLex->NumCommands() == 0)
        throw ETblException(kNativeBlankScript);
    while (FLex->GetNextCommand()) {
        Queries.push_back(CreateCommand());
        CheckCommandEnd(*Queries.back());
    }
    // A script of one statement keeps it through every run (only earlier ones are freed).
    if (Queries.size() == 1)
        FInsert = dynamic_cast<TEasySQLInsert*>(Queries[0].get());
}

// The first word decides the command; CREATE, DROP and ALTER also the word after it.
std::unique_ptr<TEasySQLCommand> TSQLScriptProcessor::CreateCommand() {
    TToken token;
    if (!FLex->GetCurrentToken(token))
        throw ETblException(kNativeBlankStatement);
    if (token.TokenType == tktLeftParenthesis || IsReservedWord(token, rwSELECT))
        return std::make_unique<TEasySQLUnion>(*FLex);
    if (token.TokenType != tktReservedWord)
        throw ETblException(kNativeNotAKeyword, nullptr, {token.Text, token.LineNum, token.ColumnNum});
    const TReservedWord first = token.ReservedWord;
    if (first == rwINSERT)
        return std::make_unique<TEasySQLInsert>(*FLex);
    if (first == rwUPDATE)
        return std::make_unique<TEasySQLUpdate>(*FLex);
    if (first == rwDELETE)
        return std::make_unique<TEasySQLDelete>(*FLex);
    if (first == rwCREATE || first == rwDROP || first == rwALTER) {
        CheckDefinitionObject(token);
        if (auto definition = CreateDefinitionCommand(*FLex, first))
            return definition;
    }
    // ALTER INDEX is refused like any statement this engine does not know.
    throw ETblException(kNativeUnknownKeyword, nullptr, {token.Text, token.LineNum, token.ColumnNum});
}

// CREATE is followed by TABLE, UNIQUE or INDEX; DROP and ALTER by TABLE or INDEX.
void TSQLScriptProcessor::CheckDefinitionObject(const TToken& First) {
    const bool create = First.ReservedWord == rwCREATE;
    TToken token;
    if (!FLex->LookNextToken(token))
        throw ETblException(create ? kNativeCreateEnds : kNativeDropAlterEnds, nullptr, {First.LineNum});
    const bool known = IsReservedWord(token, rwTABLE) || IsReservedWord(token, rwINDEX) ||
                       (create && IsReservedWord(token, rwUNIQUE));
    if (!known)
        throw ETblException(create ? kNativeCreateWhat : kNativeDropAlterWhat, nullptr,
                            {token.Text, token.LineNum, token.ColumnNum});
}

void TSQLScriptProcessor::CheckCommandEnd(const TEasySQLCommand& Command) {
    int native = 0;
    if (dynamic_cast<const TEasySQLUnion*>(&Command))
        native = kNativeQueryNotEnded;
    else if (dynamic_cast<const TEasySQLInsert*>(&Command))
        native = kNativeInsertNotEnded;
    else if (dynamic_cast<const TEasySQLUpdate*>(&Command))
        native = kNativeUpdateNotEnded;
    else if (dynamic_cast<const TEasySQLDelete*>(&Command))
        native = kNativeDeleteNotEnded;
    TToken token;
    // A query or a data change leaves the cursor past its last token; a definition on it.
    if (native != 0 && FLex->GetCurrentToken(token))
        throw ETblException(native, nullptr, {token.Text, token.LineNum, token.ColumnNum});
    if (const int definition = DefinitionCommandEndNative(Command); definition != 0 && FLex->LookNextToken(token))
        throw ETblException(definition, nullptr, {token.Text, token.LineNum, token.ColumnNum});
}

void TSQLScriptProcessor::ExecSQL(TDataSet* Query) {
    for (size_t i = 0; i < Queries.size(); ++i) {
        if (!Queries[i])
            continue;
        Queries[i]->ExecSQL(Query, true);
        if (i + 1 < Queries.size())
            Queries[i].reset();
    }
}

bool TSQLScriptProcessor::KeptBetweenRuns() const { return FInsert && !FInsert->InternalSelecter; }

bool TSQLScriptProcessor::RunsOnBoundValues() const {
    return FInsert && Queries.size() == 1 && Queries[0].get() == FInsert && FInsert->WritesBoundValuesOnly();
}

bool TSQLScriptProcessor::Rebind(const TParams& Params) {
    if (Queries.size() != 1 || !Queries[0])
        return false;
    if (!FRawLex) {
        FRawLex = std::make_unique<TEasyLexer>(FScript, nullptr);
        FRawParams = FRawLex->NumCommands() == 1 ? ParamTokenCount(FRawLex->Command(0).Tokens) : 0;
    }
    if (FRawLex->NumCommands() != 1)
        return false;
    // The INSERT takes the count of the text's parameters, counted once for the text.
    if (FInsert && FInsert == Queries[0].get())
        return FInsert->RebindParams(FRawLex->Command(0).Tokens, FRawParams, Params);
    return Queries[0]->Rebind(FRawLex->Command(0).Tokens, Params);
}

bool TSQLScriptProcessor::RebindText(const std::string& SQLScript, const TParams& Params) {
    if (!FInsert || FLex->NumCommands() != 1 || !FInsert->RebindText(FLex->Command(0).Tokens, SQLScript, Params))
        return false; // the parse of the script reports any error it has, as it always does
    // Later runs of this text take their parameters from its own tokens.
    FScript = SQLScript;
    FRawLex.reset();
    return true;
}

TDataSet* TSQLScriptProcessor::GetResultDataset() {
    return Queries.empty() || !Queries.back() ? nullptr : Queries.back()->GetResultDataset();
}

TEasyAO* TSQLScriptProcessor::GetResultAO() {
    auto* cursor = Queries.empty() ? nullptr : dynamic_cast<TEasySQLCursorCommand*>(Queries.back().get());
    if (!cursor)
        throw ETblException(kNativeNoCursor);
    return cursor->GetResultAO();
}

} // namespace zam
