// The SQL lexer: turns a script into commands (split at ";" outside texts and comments)
// and tokens in one pass when it is created, and gives each parser a cursor over the
// tokens of the current command.
//
// Parameter references (":name") are replaced by constant tokens of the parameters'
// values, so a parameter's value is never read as SQL: a text becomes a quoted string, a
// Boolean the keyword TRUE or FALSE, a value-less parameter the keyword NULL; a parameter
// that was never given a value is an error.
#pragma once

#include "engine/sql/Token.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TParams;

constexpr int kNativeMissingRightParenthesis = 1; // "Missing right parenthesis at line %d, column %d"
constexpr int kNativeUnexpectedRightParenthesis = 2; // "Unexpected symbol ')' found at line %d, column %d"
constexpr int kNativeUnterminatedString = 3;      // "Unterminated string at line %d, column %d"
constexpr int kNativeInvalidNumericSymbol = 44;   // "Invalid numeric symbol '%s' at line %d, column %d"

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t CurrentTokenNo = 0;

    int32_t NumTokens() const { return int32_t(Tokens.size()); }
};

class TEasyLexer {
public:
    // Tokenizes the whole script; every lexical error is raised here. Params may be null
    // (references then stay tktParam tokens with the bare name) and must outlive the call.
    TEasyLexer(std::string SQLScript, const TParams* Params);

    int32_t NumCommands() const { return int32_t(Commands.size()); }
    const TSQLCommand& Command(int32_t No) const { return Commands.at(size_t(No)); }
    int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
    const std::string& SQL() const { return FSQL; }

    // Moves to the next command; True while there is one.
    bool GetNextCommand();
    // The token at the cursor; past the end Token's kind becomes tktNone, its other
    // fields keep their contents, and the result is False.
    bool GetCurrentToken(TToken& Token) const;
    // The token after the cursor, without moving it.
    bool LookNextToken(TToken& Token) const;
    // LookNextToken, then the cursor moves on by one (also past the end).
    bool GetNextToken(TToken& Token);
    int32_t GetCurrentTokenNo() const;
    // Sets the cursor and reads the token there (how parsers back-track).
    bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
    // The current command becomes these tokens, the cursor on the first: UPDATE and DELETE
    // restate themselves as the SELECT that finds their rows.
    void ReplaceCurrentTokens(std::vector<TToken> Tokens);
    // Moves on until a token of one of the kinds is found (True) or the command ends.
    bool GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes);

    // A listing of all commands and tokens for diagnosis.
    void Test(bool Generate, bool ShowDetails, std::string& Text) const;

private:
    TSQLCommand& Current();
    const TSQLCommand* CurrentOrNull() const;
    static bool TokenAt(const TSQLCommand* Command, int32_t No, TToken& Token);

    std::string FSQL;
    std::vector<TSQLCommand> Commands;
    int32_t FCurrentCommandNo = -1;
};

// Lexes Script against Tokens, the tokens of a command lexed before, without keeping any:
// True when Script is one command with the same tokens, except at the positions IsValue
// marks, whose tokens go to OnValue instead (its False refuses the script). A lexical error
// counts as a difference; a lexer made for the script reports it.
bool MatchCommandTokens(std::string_view Script, const TParams* Params, const std::vector<TToken>& Tokens,
                        const std::vector<bool>& IsValue,
                        const std::function<bool(size_t, const TTokenView&)>& OnValue);

// A command's text cut at its value tokens, from a text whose tokens matched the command's:
// a text with the same characters around the values has the same tokens there, when each of
// its values is one token that every character around it closes. A value is taken in its
// plain forms only (a decimal number, a quoted text, a word), between the characters that
// close any token ("(", "," or a blank before it, ")", "," or a blank after it); any other
// text is left to MatchCommandTokens, which is never stricter.
class TValueTemplate {
public:
    struct TPlace {
        size_t TokenNo; // the command's token of the value
        size_t Begin, End; // its characters in the text
    };

    // Keeps Script cut at Places (in text order); False, keeping nothing, when a value is
    // not between closing characters or the text around the values refers to a parameter
    // (whose value may differ from run to run).
    bool Assign(std::string_view Script, const std::vector<TPlace>& Places);
    void Clear();
    // True when Script has the kept characters around the values and a plain value at each
    // place, each of which OnValue took (it gets them in order).
    bool Match(std::string_view Script, const std::function<bool(size_t, const TTokenView&)>& OnValue);

private:
    bool FHeld = false;
    std::string FText;
    std::vector<TPlace> FPlaces;
    std::string FScratch; // a quoted text whose doubled quotes are made single
};

} // namespace zam
