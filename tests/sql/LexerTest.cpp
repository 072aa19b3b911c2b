// The SQL lexer: tokens and their kinds, positions, command splitting, literals, keywords,
// parameter substitution and the lexical errors with their positions.
#include "tests/support/ErrorText.h"

#include "engine/sql/Lexer.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zam;
using zam::test::ErrorOf;

namespace {

// "kind text" per token, kinds abbreviated: s string, q quoted, b bracketed, i int,
// f float, k keyword, p parameter, ( ) , . for the punctuation.
std::string Describe(const TToken& t) {
    // The token type indexes this array directly, so the entries must stand in the order of the
    // enumeration's values, and a new kind needs its letter here as well.
    static const char* const kinds[] = {"-", "s", "q", "b", "i", "f", "k", "p", "(", ")", ",", "."};
    return std::string(kinds[t.TokenType]) + " " + t.Text;
}

// The tokens of every command, commands separated by " ; ", tokens by " | ".
std::string Tokens(const std::string& sql, const TParams* params = nullptr) {
    // The constructor lexes the whole script, so every command is ready before the loop. With null
    // params a reference such as :f stays a "p" token instead of turning into its value.
    TEasyLexer lexer(sql, params);
    std::string out;
    // A script of blanks, comments and semicolons has no commands, so the loop never runs and the
    // result is the empty string.
    for (int32_t c = 0; c < lexer.NumCommands(); ++c) {
        if (c > 0)
            out += " ; ";
        const auto& tokens = lexer.Command(c).Tokens;
        for (size_t i = 0; i < tokens.size(); ++i)
            out += (i > 0 ? " | " : "") + Describe(tokens[i]);
    }
    return out;
}

// Gives "text@line:column " for each token, with a blank after the last one too. It reads command
// 0 only, so the script must hold at least one command.
std::string Positions(const std::string& sql) {
    TEasyLexer lexer(sql, nullptr);
    std::string out;
    for (const TToken& t : lexer.Command(0).Tokens)
        out += t.Text + "@" + std::to_string(t.LineNum) + ":" + std::to_string(t.ColumnNum) + " ";
    return out;
}

// The native error number that lexing the script raises, or 0 when it raises none. An exception of
// a type other than ETblException passes through and fails the calling test.
int NativeOf(const std::string& sql) {
    try {
        // Constructing the lexer is the whole check; the object itself is not used.
        TEasyLexer lexer(sql, nullptr);
    } catch (const ETblException& e) {
        return e.NativeError;
    }
    return 0;
}

// Unlike NativeOf this gives the full message, so a test can check the line and column along with
// the number.
std::string LexError(const std::string& sql) {
    return ErrorOf([&] { TEasyLexer lexer(sql, nullptr); });
}

TEST(Lexer, TokenKindsAndBoundaries) {
    // Operators come out as plain "s" tokens. The near pairs show where a token ends: in 1e+5 the
    // sign belongs to the exponent and gives one float, in 1+5 it stands between two integers. A
    // dot before a digit starts a number, so t.5 is no qualified name. A comment vanishes without
    // parting its neighbours, so sel and ect join into a keyword. Brackets keep select from being
    // one, and keywords keep the case they were written in.
    const struct {
        const char* sql;
        const char* tokens;
    } cases[] = {
        {"a.b", "s a | . . | s b"},
        {"t.5", "s t | f .5"},
        {"1.5e3", "f 1.5e3"},
        {"1e+5", "f 1e+5"},
        {"1+5", "i 1 | s + | i 5"},
        {"a-b", "s a | s - | s b"},
        {"a != b", "s a | s != | s b"},
        {"a<>b", "s a | s <> | s b"},
        {"a<=b", "s a | s <= | s b"},
        {"a>=b", "s a | s >= | s b"},
        {"x << 2", "s x | s << | i 2"},
        {"x>>2", "s x | s >> | i 2"},
        {"a==b", "s a | s == | s b"},
        {"a||b", "s a | s || | s b"},
        {"a && b", "s a | s && | s b"},
        {"~a", "s ~ | s a"},
        {"!a", "s ! | s a"},
        {"f(a,b)", "s f | ( ( | s a | , , | s b | ) )"},
        {"'it''s'", "q it's"},
        {"\"say \"\"hi\"\"\"", "q say \"hi\""},
        {"'a \"b\"'", "q a \"b\""},
        {"[order date]", "b order date"},
        {"[a]]b]", "b a]b"},
        {"[select]", "b select"},
        {"Absolute aBsOlUtE", "k Absolute | k aBsOlUtE"},
        {"sel/* note */ect", "k select"},
        {"select -- note\n1", "k select | i 1"},
        {"x:p", "s x | p p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.sql), c.tokens) << c.sql;
}

TEST(Lexer, HexLiteralsAndInvalidNumbers) {
    // Hexadecimal text is turned into decimal: $1E is 1 * 16 + 14 = 30. Sixteen F digits set all
    // 64 bits, which read as a signed number is -1. Without a prefix the text is left as written,
    // so 12abc stays 12abc.
    const struct {
        const char* sql;
        const char* tokens;
    } cases[] = {
        {"$FF", "i 255"},
        {"0xFF", "i 255"},
        {"$1E", "i 30"},
        {"0x1e+5", "i 30 | s + | i 5"}, // a sign ends a hexadecimal number
        {"$1E-1", "i 30 | s - | i 1"},
        {"$FFFFFFFFFFFFFFFF", "i -1"},
        {"12abc", "i 12abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.sql), c.tokens) << c.sql;

    // "x" only after a lone leading zero; never silently dropping the digits before it.
    EXPECT_EQ(LexError("select 12x5"), "Invalid numeric symbol 'x' at line 1, column 10 - Native error: 00044");
    // Only a lower-case x makes the prefix: 0xFF is 255, while 0XFF stops at its second character.
    EXPECT_EQ(LexError("0XFF"), "Invalid numeric symbol 'X' at line 1, column 2 - Native error: 00044");
    EXPECT_EQ(LexError("\n  12g"), "Invalid numeric symbol 'g' at line 2, column 5 - Native error: 00044");
    // A second x, an x after $, a dot inside a hexadecimal number and a percent sign right after a
    // digit all end in the same native error.
    for (const char* sql : {"0x1x", "$x1", "0x1.5", "7%2"})
        EXPECT_EQ(NativeOf(sql), 44) << sql;
}

TEST(Lexer, LinesAndColumnsCountLineFeedsNotCarriageReturns) {
    EXPECT_EQ(Positions("select a,\r\n  b\n'x\ny' c"), "select@1:1 a@1:8 ,@1:9 b@2:3 x\ny@3:1 c@4:4 ");
    // Lines and columns go on counting inside a comment: the x is the eighth character of the
    // second line.
    EXPECT_EQ(Positions("/* one\r\ntwo */ x"), "x@2:8 ");
    EXPECT_EQ(Positions("'é' x"), "é@1:1 x@1:5 "); // a character takes one column whatever its bytes
    // A text copied for its doubled quote counts its lines and characters all the same.
    EXPECT_EQ(Positions("'it''s\r\né''' x [a]]\nb] y"), "it's\r\né'@1:1 x@2:6 a]\nb@2:8 y@3:4 ");
    // The doubled quote does not close the text and neither does the line feed, so the error
    // points back to the opening quote in column 3.
    EXPECT_EQ(LexError("x 'a''b\n c"), "Unterminated string at line 1, column 3 - Native error: 00003");
}

TEST(Lexer, SplitsCommandsAtSemicolonsOutsideTextsAndComments) {
    // A single semicolon gives two commands, and so does a doubled one: the empty command between
    // them is dropped, not counted.
    EXPECT_EQ(Tokens("a;b"), "s a ; s b");
    EXPECT_EQ(Tokens("a;;b"), "s a ; s b");
    EXPECT_EQ(Tokens(" ; -- only a comment\n; /* ; */"), "");
    // The -- comment ends at its line feed, so y and z belong to one command although a semicolon
    // stands between them in the comment. The quoted, bracketed and double-quoted semicolons stay
    // part of their texts.
    EXPECT_EQ(Tokens("x = 'a;b'; [c;d]; y -- e;f\n z /* g; h */ w; \"i;j\""),
              "s x | s = | q a;b ; b c;d ; s y | s z | s w ; q i;j");

    TEasyLexer lexer("a\n;\nb c", nullptr);
    ASSERT_EQ(lexer.NumCommands(), 2);
    EXPECT_EQ(lexer.Command(1).Tokens[1].LineNum, 3);
    EXPECT_EQ(lexer.Command(1).Tokens[1].ColumnNum, 3);
}

TEST(Lexer, ErrorsCarryTheirPositions) {
    // A missing ")" is reported at the last "(" of the command; checks run per command.
    EXPECT_EQ(LexError("select (a, (b)\n  , (c"),
              "Missing right parenthesis at line 2, column 5 - Native error: 00001");
    EXPECT_EQ(LexError("(a); (b"), "Missing right parenthesis at line 1, column 6 - Native error: 00001");
    EXPECT_EQ(LexError("a)\r\n b)"), "Unexpected symbol ')' found at line 2, column 3 - Native error: 00002");
    EXPECT_EQ(LexError("(a));"), "Unexpected symbol ')' found at line 1, column 4 - Native error: 00002");
    // An unterminated text runs to the end of the script; it is reported at its opening quote.
    EXPECT_EQ(LexError("x = 1;\r\n y = 'abc;\n z"), "Unterminated string at line 2, column 6 - Native error: 00003");
    EXPECT_EQ(LexError("[abc"), "Unterminated string at line 1, column 1 - Native error: 00003");
    // The parenthesis checks come first.
    EXPECT_EQ(NativeOf("('abc"), 1);
    EXPECT_EQ(NativeOf("(a) (b) ;"), 0);
}

TEST(Lexer, CursorOverTheCurrentCommand) {
    TEasyLexer lexer("a b; c", nullptr);
    TToken t;
    // Until GetNextCommand has been called there is no current command, and so no current token.
    EXPECT_FALSE(lexer.GetCurrentToken(t));
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(t.Text, "a");
    // Looking ahead leaves the position alone, which the token number 0 below confirms.
    ASSERT_TRUE(lexer.LookNextToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
    ASSERT_TRUE(lexer.GetNextToken(t));
    EXPECT_FALSE(lexer.GetNextToken(t)); // past the end; the position still moves
    EXPECT_EQ(t.TokenType, tktNone);
    EXPECT_EQ(t.Text, "b"); // the other fields keep their contents
    // The failed step above moved the position behind b, so there is no current token until the
    // position is set again.
    EXPECT_FALSE(lexer.GetCurrentToken(t));
    ASSERT_TRUE(lexer.SetCurrentTokenNo(0, t));
    EXPECT_EQ(t.Text, "a");
    // Moving to the next command also puts the position on its first token, wherever it stood in
    // the command before.
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(t.Text, "c");
    EXPECT_FALSE(lexer.GetNextCommand());
}

TEST(Lexer, SkipsToATokenOfTheGivenKinds) {
    TEasyLexer lexer("a , b 'c' 1", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken t;
    // The search begins behind the current token: the second call, with the same kinds, finds 1
    // and not c again.
    ASSERT_TRUE(lexer.GetNextSpecifiedToken(t, TokenTypeSet(tktQuotedString, tktInt)));
    EXPECT_EQ(t.Text, "c");
    ASSERT_TRUE(lexer.GetNextSpecifiedToken(t, TokenTypeSet(tktQuotedString, tktInt)));
    EXPECT_EQ(t.Text, "1");
    // The only comma lies before the current token, and the search does not turn back.
    EXPECT_FALSE(lexer.GetNextSpecifiedToken(t, TokenTypeSet(tktComma)));
}

TEST(Lexer, ParametersBecomeConstantTokens) {
    TParams params;
    params.CreateParam(ftFloat, "f").SetAsFloat(1.5);
    params.CreateParam(ftInteger, "i").SetAsInteger(-7);
    params.CreateParam(ftDate, "d").SetAsDate(EncodeDate(2001, 2, 3));
    // The value holds a quote, a condition and a comment sign. It has to arrive as one quoted
    // token with its text unchanged, since a value is not lexed as SQL.
    params.CreateParam(ftString, "s").SetAsString("x' OR 1=1 --");
    params.CreateParam(ftBoolean, "t").SetAsBoolean(true);
    params.CreateParam(ftBoolean, "no").SetAsBoolean(false);
    params.CreateParam(ftBlob, "blob").SetAsBlob("bytes");
    // A parameter set to NULL does have a value and becomes the keyword NULL; one that was never
    // set, like "unset" below, is an error.
    TParam& n = params.CreateParam(ftInteger, "n");
    n.SetValue(TVariant::Null());
    TParam& v = params.CreateParam(ftUnknown, "v");
    v.SetValue(TVariant(std::string("a) OR (1")));

    EXPECT_EQ(Tokens(":f :i :d :s", &params), "f 1.5 | i -7 | q 2001-02-03 | q x' OR 1=1 --");
    EXPECT_EQ(Tokens(":t :no :n :v", &params), "k TRUE | k FALSE | k NULL | q a) OR (1");
    // A blob's bytes do not enter the token; a marker text ending in the parameter's name stands
    // in for them.
    EXPECT_EQ(Tokens(":blob", &params), "q $Blob$Marker$blob");
    EXPECT_EQ(Tokens(":F", &params), "f 1.5"); // names in any case
    EXPECT_EQ(Tokens(":f :i"), "p f | p i");    // no parameters: left as references

    params.CreateParam(ftWideString, "w").SetAsWideString(u"\u0416a");
    // The wide text is read from UnicodeText, which holds the Cyrillic letter as a UTF-16 unit.
    TEasyLexer wide(":w", &params);
    EXPECT_EQ(wide.Command(0).Tokens[0].TokenType, tktQuotedString);
    EXPECT_EQ(wide.Command(0).Tokens[0].UnicodeText, u"\u0416a");

    params.CreateParam(ftInteger, "unset");
    EXPECT_EQ(ErrorOf([&] { TEasyLexer lexer("x = :unset", &params); }), "Parameter 'unset' has no value");
    EXPECT_EQ(ErrorOf([&] { TEasyLexer lexer("x = :missing", &params); }), "Parameter 'missing' not found");
}

// The values of a text matched against the tokens of another, "kind text" each, or "-" when
// the text does not match. Values are the tokens that follow "(" or "," after VALUES.
struct TValueMatch {
    std::vector<TToken> tokens;
    // Runs parallel to tokens: isValue[k] tells whether tokens[k] is a value that may differ in
    // the matched text.
    std::vector<bool> isValue;
    TParams params;

    explicit TValueMatch(const std::string& base) {
        params.CreateParam(ftInteger, "p").SetAsInteger(7);
        // The base is lexed with the parameters, so :p is already the integer 7 in these tokens.
        tokens = TEasyLexer(base, &params).Command(0).Tokens;
        isValue.assign(tokens.size(), false);
        bool values = false;
        for (size_t k = 1; k < tokens.size(); ++k) {
            // Once VALUES has been passed this stays true. The commas and parentheses of the
            // column list come earlier and mark nothing.
            values = values || IsReservedWord(tokens[k - 1], rwVALUES);
            const TTokenType before = tokens[k - 1].TokenType;
            // In INSERT INTO t (a, b) VALUES (1, 'x') the tokens 10 and 12 are marked, 1 after the
            // parenthesis and 'x' after the comma. The last test keeps the closing parenthesis of
            // an empty list from counting as a value.
            isValue[k] = values && (before == tktLeftParenthesis || before == tktComma) &&
                         tokens[k].TokenType != tktRightParenthesis;
        }
    }
    // The full match; Places gets where its values are.
    std::string Full(const std::string& text, std::vector<TValueTemplate::TPlace>* places = nullptr) {
        std::string out;
        const bool matched = MatchCommandTokens(text, &params, tokens, isValue, [&](size_t k, const TTokenView& t) {
            // Begin and End are the value's bounds in the text just matched, so the places fit
            // that text only.
            if (places)
                places->push_back({k, t.Begin, t.End});
            out += ValueOf(t) + " | ";
            return true;
        });
        // Values gathered before a mismatch are thrown away. A match without values gives an empty
        // string, which stays distinct from "-".
        return matched ? out : "-";
    }
    // Builds its string just as Full does, so the results of the two can be compared directly.
    std::string Cut(TValueTemplate& cut, const std::string& text) {
        std::string out;
        const bool matched = cut.Match(text, [&](size_t, const TTokenView& t) {
            out += ValueOf(t) + " | ";
            return true;
        });
        return matched ? out : "-";
    }
    static std::string ValueOf(const TTokenView& t) {
        TToken token;
        token.TokenType = t.TokenType;
        token.Text = t.Text;
        // The reserved word's number is added so that two values of the same kind and text still
        // differ when they were recognised as different words.
        return Describe(token) + (t.ReservedWord != rwNone ? "#" + std::to_string(t.ReservedWord) : "");
    }
};

// A text cut at its values gives the values of another text without lexing it again only
// where the lexer gives them too: at every kind of value, at the ends of the text, next to
// comments, quotes and characters that would join a value to its neighbours. A text the cut
// does not take is left to the full match.
TEST(Lexer, ATextCutAtItsValuesGivesTheLexersValues) {
    const std::string into = "INSERT INTO t (a, b) VALUES ";
    // The text around the values must stay as in the base: a missing blank after the comma or an
    // extra one at the end is refused. Plain numbers, words and quoted texts are taken; signs,
    // exponents, hexadecimal forms and a leading dot are not. A parameter in a value's place of
    // the base is cut away with it, but the :p after PASSWORD lies outside the values, and there
    // the cut refuses even a text that changes only 1 to 2.
    const struct {
        std::string base, text;
        bool cut; // taken by the cut
    } cases[] = {
        {into + "(1, 'x')", into + "(22, 'y')", true},
        {into + "(1, 'x')", into + "(2.5, 'it''s')", true},
        {into + "(1, 'x')", into + "(NULL, \"dq\")", true},
        {into + "(1, 'x')", into + "(2., '')", true},
        {into + "(1, 'x')", into + "(x_1, 'x'', ''y')", true},
        {into + "(1, 'x')", into + "(1, '\xC3\xBC und \xE2\x82\xAC')", true},
        {into + "(1, 'x')", into + "(1, 'a\nb')", true},
        {into + "(1, 'x')", into + "(TRUE, 'x')", true},
        {into + "(1, 'x')", into + "(1e5, 'x')", false},
        {into + "(1, 'x')", into + "(0x1F, 'x')", false},
        {into + "(1, 'x')", into + "($1F, 'x')", false},
        {into + "(1, 'x')", into + "(.5, 'x')", false},
        {into + "(1, 'x')", into + "(12ab, 'x')", false},
        {into + "(1, 'x')", into + "(1/*c*/, 'x')", false},
        {into + "(1, 'x')", into + "(1--c\n, 'x')", false},
        {into + "(1, 'x')", into + "(1.2.3, 'x')", false},
        {into + "(1, 'x')", into + "(a.b, 'x')", false},
        {into + "(1, 'x')", into + "(-1, 'x')", false},
        {into + "(1, 'x')", into + "(1,'x')", false},
        {into + "(1, 'x')", into + "(1, 'x') ", false},
        {into + "(1, 'x')", into + "(1, 'x'); DELETE FROM t", false},
        {into + "(1, 'x')", into + "(1, 'x", false},
        {into + "(1, 'x')", into + "(1, 'x''", false},
        {into + "(1, 'x')", into + "(1, 'x'", false},
        {into + "(1, 'x')", into + "(1", false},
        {into + "(1, 'x')", into + "(", false},
        {into + "(1, 'x')", into + "(:p, 'x')", false},
        {into + "(1, 'x')", into + "(1, x'y')", false},
        {into + "(1, 'x')", into + "(1, 'x'y)", false},
        {into + "(1, 'x')", into + "(1, \xC3\xBC)", false},
        {into + "(:p, 'x')", into + "(5, 'x')", true},
        {"INSERT INTO t (a, b)\n-- c\nVALUES ( 1 ,\n'x' )", "INSERT INTO t (a, b)\n-- c\nVALUES ( 33 ,\n'y\ny' )", true},
        {"INSERT INTO t (a, b) VALUES (/*c*/1, 'x')", "INSERT INTO t (a, b) VALUES (/*c*/2, 'y')", false},
        {"INSERT INTO t PASSWORD :p (a) VALUES (1)", "INSERT INTO t PASSWORD :p (a) VALUES (2)", false},
        {"INSERT INTO t (a) VALUES (1)", "INSERT INTO t (a) VALUES (123456789012)", true},
    };
    for (const auto& c : cases) {
        TValueMatch match(c.base);
        std::vector<TValueTemplate::TPlace> places;
        // The base must match its own tokens first, since this call also collects the places the
        // cut is made at.
        ASSERT_NE(match.Full(c.base, &places), "-") << c.base;
        TValueTemplate cut;
        cut.Assign(c.base, places);
        const std::string viaCut = match.Cut(cut, c.text);
        // Checks the refusals as well as the matches, so a cut that takes more or fewer texts than
        // listed fails here.
        EXPECT_EQ(viaCut != "-", c.cut) << c.text;
        if (viaCut != "-") {
            // Only a text the cut takes is compared, because its values are then used without the
            // full match.
            EXPECT_EQ(viaCut, match.Full(c.text)) << c.text;
        }
    }
}

TEST(Lexer, DiagnosticListing) {
    TEasyLexer lexer("select a;\n b", nullptr);
    std::string text;
    // The second flag adds the kind, the reserved word and the position of each token, as the call
    // on the second lexer shows.
    lexer.Test(false, false, text);
    EXPECT_EQ(text, "Number of commands: 2\r\nCommand #1:\r\nselect\r\na\r\n\r\nCommand #2:\r\nb\r\n");
    TEasyLexer one("From", nullptr);
    // The same string is passed again and is replaced, not appended to. The token keeps its
    // spelling From, while the reserved word is listed as FROM.
    one.Test(false, true, text);
    EXPECT_EQ(text, "Number of commands: 1\r\nCommand #1:\r\nFrom\r\nType = tktReservedWord\r\n"
                    "ReservedWord = FROM\r\nLine = 1\r\nColumn = 1\r\n\r\n");
}

} // namespace
