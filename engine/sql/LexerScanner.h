// The lexer's single pass over a script: characters to tokens, tokens to commands.
#pragma once

#include "engine/sql/Lexer.h"

#include <string_view>

namespace zam {

class TParam;

class TScriptScanner {
public:
    TScriptScanner(std::string_view SQL, const TParams* Params) : FSQL(SQL), FParams(Params) {}

    // All commands of the script; raises the lexical errors.
    std::vector<TSQLCommand> Run();

private:
    struct TPosition {
        int32_t Line = 0;
        int32_t Column = 0;
    };

    char Peek(size_t Ahead = 0) const;
    void Advance();
    TPosition Here() const { return {FLine, FColumn}; }

    void Step(char c);
    void SkipLineComment();
    void SkipBlockComment();
    bool EndsOpenToken(char c) const;
    void AppendToOpen(char c);
    void AppendToNumber(char c);
    void StartToken(char c);
    void StartOperator(char c);
    void ReadDelimited(char Close, TTokenType Kind);
    void Emit(TTokenType Kind, std::string Text);
    void EndToken();
    void EndNumber();
    void EndWord();
    void EndCommand();
    void Push();

    std::string_view FSQL;
    const TParams* FParams;
    size_t FPos = 0;
    int32_t FLine = 1;
    int32_t FColumn = 1;

    std::vector<TSQLCommand> FCommands;
    bool FNeedCommand = true;

    TToken FToken;      // the open token while FOpen
    bool FOpen = false;
    bool FHex = false;  // the open number is hexadecimal

    int32_t FDepth = 0;
    TPosition FLastOpen, FLastClose;
    bool FUnterminated = false;
    TPosition FUnterminatedAt;
};

// Replaces a parameter token's kind and text by the value of its parameter.
void SubstituteParameter(TToken& Token, const TParams& Params);

} // namespace zam
