#include "engine/sql/Lexer.h"

#include "engine/sql/LexerScanner.h"
#include "platform/SysUtils.h"

namespace zam {

TEasyLexer::TEasyLexer(std::string SQLScript, const TParams* Params) : FSQL(std::move(SQLScript)) {
    Commands = TScriptScanner(FSQL, Params).Run();
}

bool TEasyLexer::GetNextCommand() {
    if (FCurrentCommandNo < NumCommands())
        ++FCurrentCommandNo;
    return FCurrentCommandNo < NumCommands();
}

void TEasyLexer::ReplaceCurrentTokens(std::vector<TToken> Tokens) {
    TSQLCommand& command = Current();
    command.Tokens = std::move(Tokens);
    command.CurrentTokenNo = 0;
}

TSQLCommand& TEasyLexer::Current() {
    if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands())
        throw Exception("TEasyLexer - no current command.");
    return Commands[size_t(FCurrentCommandNo)];
}

const TSQLCommand* TEasyLexer::CurrentOrNull() const {
    if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands())
        return nullptr;
    return &Commands[size_t(FCurrentCommandNo)];
}

bool TEasyLexer::TokenAt(const TSQLCommand* Command, int32_t No, TToken& Token) {
    if (Command == nullptr || No < 0 || No >= Command->NumTokens()) {
        Token.TokenType = tktNone;
        return false;
    }
    Token = Command->Tokens[size_t(No)];
    return true;
}

bool TEasyLexer::GetCurrentToken(TToken& Token) const {
    const TSQLCommand* command = CurrentOrNull();
    return TokenAt(command, command ? command->CurrentTokenNo : 0, Token);
}

bool TEasyLexer::LookNextToken(TToken& Token) const {
    const TSQLCommand* command = CurrentOrNull();
    return TokenAt(command, command ? command->CurrentTokenNo + 1 : 0, Token);
}

bool TEasyLexer::GetNextToken(TToken& Token) {
    const bool found = LookNextToken(Token);
    TSQLCommand& command = Current();
    if (command.CurrentTokenNo < command.NumTokens())
        ++command.CurrentTokenNo;
    return found;
}

int32_t TEasyLexer::GetCurrentTokenNo() const {
    const TSQLCommand* command = CurrentOrNull();
    return command ? command->CurrentTokenNo : 0;
}

bool TEasyLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
    Current().CurrentTokenNo = TokenNo;
    return GetCurrentToken(Token);
}

bool TEasyLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes) {
    while (GetNextToken(Token)) {
        if (InTokenTypes(TokenTypes, Token.TokenType))
            return true;
    }
    return false;
}

void TEasyLexer::Test(bool /*Generate*/, bool ShowDetails, std::string& Text) const {
    Text = "Number of commands: " + std::to_string(NumCommands());
    for (int32_t i = 0; i < NumCommands(); ++i) {
        Text += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
        for (const TToken& token : Commands[size_t(i)].Tokens) {
            Text += token.Text + "\r\n";
            if (!ShowDetails)
                continue;
            Text += std::string("Type = ") + TokenTypeName(token.TokenType) + "\r\n";
            Text += token.ReservedWord == rwNone ? std::string("ReservedWord = None")
                                                 : std::string("ReservedWord = ") + ReservedWords[token.ReservedWord];
            Text += "\r\nLine = " + std::to_string(token.LineNum) + "\r\nColumn = " +
                    std::to_string(token.ColumnNum) + "\r\n\r\n";
        }
    }
}

} // namespace zam
