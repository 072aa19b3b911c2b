// Parameter references become constant tokens. What a parameter holds is only ever the
// text of a constant (a number, a quoted text, a keyword TRUE, FALSE or NULL), never SQL.
#include "engine/sql/LexerScanner.h"

#include "platform/NumberText.h"
#include "platform/SysUtils.h"
#include "platform/db/DB.h"
#include "platform/db/DateTime.h"
#include "platform/db/Params.h"

namespace zam {

namespace {

void SetKeyword(TToken& Token, TReservedWord Word) {
    Token.TokenType = tktReservedWord;
    Token.ReservedWord = Word;
    Token.Text = ReservedWords[Word];
}

void SetToken(TToken& Token, TTokenType Kind, std::string Text) {
    Token.TokenType = Kind;
    Token.Text = std::move(Text);
}

std::string FloatText(double Value) {
    TFormatSettings settings = DefaultFormatSettings();
    // Scripts write decimals with a point, so 1.5 must not become 1,5 under other default
    // settings.
    settings.DecimalSeparator = '.';
    return FloatToStr(Value, settings);
}

} // namespace

const TParam& BoundParam(const TParams& Params, std::string_view Name) {
    const TParam& param = Params.ParamByName(Name);
    // Bound tells a parameter never given a value, an error, from one bound to NULL, which passes.
    if (!param.Bound)
        DatabaseError(Format("Parameter '%s' has no value", {param.Name}));
    return param;
}

void SubstituteParameter(TToken& Token, const TParams& Params) {
    // Token.Text still holds the parameter's name here; each branch below overwrites it with the
    // value's text.
    const TParam& param = BoundParam(Params, Token.Text);
    // Tested before the type, so the typed reads below only meet a parameter that is not NULL.
    if (param.IsNull()) {
        SetKeyword(Token, rwNULL);
        return;
    }
    switch (param.DataType) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        SetToken(Token, tktFloat, FloatText(param.AsFloat()));
        return;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        // A negative value is one token, "-5", whereas -5 written in a script is scanned as the
        // operator "-" and the number 5.
        SetToken(Token, tktInt, std::to_string(param.AsLargeInt()));
        return;
    case ftBoolean:
        SetKeyword(Token, param.AsBoolean() ? rwTRUE : rwFALSE);
        return;
    case ftDate:
        SetToken(Token, tktQuotedString, DateToStr(param.AsDateTime()));
        return;
    case ftTime:
        SetToken(Token, tktQuotedString, TimeToStr(param.AsDateTime()));
        return;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
        // The contents stay out of the token: its text is a marker with the parameter's name, and
        // BlobParam tells it from a quoted text that reads the same.
        SetToken(Token, tktQuotedString, kBlobMarker + param.Name);
        Token.BlobParam = true;
        return;
    case ftWideString:
        SetToken(Token, tktQuotedString, param.AsString());
        Token.UnicodeText = param.AsWideString();
        return;
    default:
        // Text, date-times and any other kind of value: a quoted constant.
        SetToken(Token, tktQuotedString, param.AsString());
        return;
    }
}

} // namespace zam
