// How the script processor makes the table and index definition commands and checks
// that each of them ends where its statement ends.
#pragma once

#include "engine/sql/SQLCommand.h"

#include <memory>

namespace zam {

// The command of a statement that starts with First (CREATE, DROP or ALTER); the lexer
// stands on First, and the word after it (TABLE, INDEX or UNIQUE) has been checked.
std::unique_ptr<TEasySQLCommand> CreateDefinitionCommand(TEasyLexer& Lexer, TReservedWord First);
// The native of the end check for a definition command; 0 for any other command.
int DefinitionCommandEndNative(const TEasySQLCommand& Command);

} // namespace zam
