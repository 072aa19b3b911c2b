/*
 * Picks a command class from two words, the verb passed in and the object word read here, and maps
 * a finished command back to the error code for its end check. The chosen constructor does the
 * parsing.
 */
#include "engine/sql/SQLDefinition.h"

#include "engine/sql/SQLIndexDDL.h"
#include "engine/sql/SQLTableDDL.h"

namespace zam {

// ALTER INDEX names no command: the caller refuses the statement.
std::unique_ptr<TEasySQLCommand> CreateDefinitionCommand(TEasyLexer& Lexer, TReservedWord First) {
    // This moves the lexer on, so the constructors start with the object word, not the verb, as
    // the current one.
    TToken object;
    Lexer.GetNextToken(object);
    if (IsReservedWord(object, rwTABLE)) {
        if (First == rwCREATE)
            return std::make_unique<TEasyDDLCreateTable>(Lexer);
        if (First == rwDROP)
            return std::make_unique<TEasyDDLDropTable>(Lexer);
        return std::make_unique<TEasyDDLAlterTable>(Lexer);
    }
    // The object is an index from here on, including CREATE UNIQUE.
    if (First == rwCREATE)
        return std::make_unique<TEasyDDLCreateIndex>(Lexer);
    if (First == rwDROP)
        return std::make_unique<TEasyDDLDropIndex>(Lexer);
    return nullptr;
}

// A new definition command needs its own test here, or it gets 0 like a command of another kind.
int DefinitionCommandEndNative(const TEasySQLCommand& Command) {
    if (dynamic_cast<const TEasyDDLCreateTable*>(&Command))
        return 2003; // "Table name expected, but '%s' found ..."
    if (dynamic_cast<const TEasyDDLDropTable*>(&Command))
        return 2034; // "Unexpected token '%s' found ..."
    if (dynamic_cast<const TEasyDDLAlterTable*>(&Command))
        return 2043;
    if (dynamic_cast<const TEasyDDLCreateIndex*>(&Command))
        return 2049;
    if (dynamic_cast<const TEasyDDLDropIndex*>(&Command))
        return 2062;
    return 0;
}

} // namespace zam
