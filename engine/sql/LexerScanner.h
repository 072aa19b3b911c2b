// The lexer's single pass over a script: characters to tokens, tokens to commands. The
// scanner copies nothing: a token's text is a view of the script, or of one buffer it reuses
// for the few texts the script does not hold in one piece, and it goes to a sink that keeps
// what it needs of it.
#pragma once

#include "engine/sql/Lexer.h"

#include <string_view>

namespace zam {

class TParam;

// Where the scanner's tokens go, in script order. A sink that returns False stops the scan.
class TTokenSink {
public:
    virtual ~TTokenSink() = default;
    // A command begins; Remaining is the script's length from its first token on.
    virtual bool Command(size_t Remaining) = 0;
    // A token of the command begun last (parameters substituted); valid during the call.
    virtual bool Token(const TTokenView& Token) = 0;
    // The token the sink expects next, when it knows one: a word that reads the same is of
    // its kind (a word's kind follows from its text), found without a keyword look-up.
    virtual const TToken* Expected() const { return nullptr; }
};

class TScriptScanner {
public:
    TScriptScanner(std::string_view SQL, const TParams* Params) : FSQL(SQL), FParams(Params) {}

    // Hands every command and token of the script to Sink; raises the lexical errors met
    // before the sink stops it. False when the sink stopped it.
    bool Run(TTokenSink& Sink);

private:
    struct TPosition {
        int32_t Line = 0;
        int32_t Column = 0;
    };

    char Peek(size_t Ahead = 0) const;
    void Advance();
    void AdvanceTo(size_t End);
    TPosition Here() const { return {FLine, FColumn}; }

    void Step(char c);
    void SkipLineComment();
    void SkipBlockComment();
    bool EndsOpenToken(char c) const;
    void AppendToOpen(char c);
    void AppendToNumber(char c);
    void Append(char c);
    void AppendWordRun();
    void Open(TTokenType Kind, size_t Start, size_t Length);
    std::string_view Text() const { return FInScratch ? std::string_view(FScratch) : FSQL.substr(FStart, FLen); }
    void StartToken(char c);
    void StartOperator(char c);
    void ReadDelimited(char Close, TTokenType Kind);
    void Emit(TTokenType Kind, std::string_view Text, TReservedWord Word = rwNone);
    void Deliver(const TTokenView& Token);
    void EndToken();
    void EndNumber();
    void EndWord();
    void EmitParameter();
    void EndCommand();

    std::string_view FSQL;
    const TParams* FParams;
    TTokenSink* FSink = nullptr;
    bool FStopped = false;
    size_t FPos = 0;
    int32_t FLine = 1;
    int32_t FColumn = 1;
    bool FNeedCommand = true;

    // The open token while FOpen: its kind, place, and text (the script's FLen characters
    // from FStart, or FScratch once it is not one piece of the script).
    bool FOpen = false;
    TTokenType FKind = tktNone;
    TPosition FAt;
    size_t FAtPos = 0; // where the open token begins in the script
    size_t FStart = 0, FLen = 0;
    bool FInScratch = false;
    std::string FScratch;
    bool FHex = false; // the open number is hexadecimal
    TToken FParamToken; // a parameter reference while its value is substituted

    int32_t FDepth = 0;
    TPosition FLastOpen, FLastClose;
    bool FUnterminated = false;
    TPosition FUnterminatedAt;
};

// The parameter of that name; raises when it has been given no value.
const TParam& BoundParam(const TParams& Params, std::string_view Name);
// Replaces a parameter token's kind and text by the value of its parameter.
void SubstituteParameter(TToken& Token, const TParams& Params);

} // namespace zam
