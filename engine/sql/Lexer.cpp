/*
 * Runs the script scanner into one of two sinks: one stores each command with its tokens for a
 * parser to walk, the other compares the tokens with a list from an earlier lexing and stores
 * none. The constructor fills the command list; from then on two indexes, the current command and
 * the cursor inside it, say where a parser stands. A new lexer stands before its first command, so
 * GetNextCommand must come first: without a current command the plain reads report no token, while
 * the calls that move the cursor or replace tokens throw.
 */
#include "engine/sql/Lexer.h"

#include "engine/sql/LexerScanner.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

namespace {

// Keeps every command and a copy of every token.
class TCommandBuilder : public TTokenSink {
public:
    explicit TCommandBuilder(std::vector<TSQLCommand>& Commands) : FCommands(Commands) {}

    bool Command(size_t Remaining) override {
        // Room for a short statement's tokens at once, not grown token by token.
        constexpr size_t kTokensAtOnce = 64;
        // Only a first size: 20 characters left reserve 11 places, a long script 64, and the
        // vector still grows past that.
        FCommands.emplace_back().Tokens.reserve(std::min(kTokensAtOnce, Remaining / 2 + 1));
        return true;
    }
    bool Token(const TTokenView& View) override {
        // The scanner calls Command before a command's first token, so back() is the command this
        // token belongs to.
        TToken& token = FCommands.back().Tokens.emplace_back();
        token.TokenType = View.TokenType;
        token.ReservedWord = View.ReservedWord;
        // The view may point into a scanner buffer that a later token overwrites, so the text is
        // copied.
        token.Text.assign(View.Text);
        token.UnicodeText.assign(View.UnicodeText);
        token.LineNum = View.LineNum;
        token.ColumnNum = View.ColumnNum;
        token.BlobParam = View.BlobParam;
        return true;
    }

private:
    std::vector<TSQLCommand>& FCommands;
};

// Compares every token with the one at its place, and hands over those at value places.
class TCommandMatcher : public TTokenSink {
public:
    TCommandMatcher(const std::vector<TToken>& Tokens, const std::vector<bool>& IsValue,
                    const std::function<bool(size_t, const TTokenView&)>& OnValue)
        : FTokens(Tokens), FIsValue(IsValue), FOnValue(OnValue) {}

    // A second command is refused, which stops the scan. A trailing ";" makes no second command,
    // since one is announced only with its first token.
    bool Command(size_t) override { return !FBegun && (FBegun = true); }
    bool Token(const TTokenView& View) override {
        const size_t k = FNext++;
        if (k >= FTokens.size())
            return false;
        // IsValue may be shorter than the tokens; places past its end are compared like unmarked
        // ones.
        if (k < FIsValue.size() && FIsValue[k])
            return FOnValue(k, View);
        return SameToken(FTokens[k], View);
    }
    // Lets the scanner take over the kind and reserved word of an identical text instead of
    // looking the word up.
    const TToken* Expected() const override { return FNext < FTokens.size() ? &FTokens[FNext] : nullptr; }
    // Catches a script that ends early: 4 tokens against 5 leave FNext at 4.
    bool Complete() const { return FBegun && FNext == FTokens.size(); }

private:
    const std::vector<TToken>& FTokens;
    const std::vector<bool>& FIsValue;
    const std::function<bool(size_t, const TTokenView&)>& FOnValue;
    bool FBegun = false;
    size_t FNext = 0;
};

} // namespace

TEasyLexer::TEasyLexer(std::string SQLScript, const TParams* Params) : FSQL(std::move(SQLScript)) {
    TCommandBuilder builder(Commands);
    TScriptScanner(FSQL, Params).Run(builder);
}

bool MatchCommandTokens(std::string_view Script, const TParams* Params, const std::vector<TToken>& Tokens,
                        const std::vector<bool>& IsValue,
                        const std::function<bool(size_t, const TTokenView&)>& OnValue) {
    TCommandMatcher matcher(Tokens, IsValue, OnValue);
    try {
        return TScriptScanner(Script, Params).Run(matcher) && matcher.Complete();
    } catch (...) {
        // OnValue may have taken values before the difference or error showed, so what it gathered
        // counts only when the result is True.
        return false; // the full parse reports it
    }
}

bool TEasyLexer::GetNextCommand() {
    // With two commands the number goes from -1 to 0 and 1 (True), then to 2 (False), where it
    // stays.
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
    // The cursor starts on token 0, so the first call gives token 1; token 0 is read with
    // GetCurrentToken. With 3 tokens the cursor stops at 3.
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
    // A match under the cursor itself is passed over, since the search begins one token further.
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
