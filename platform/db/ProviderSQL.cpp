/*
 * Answers questions about a query from its text without a full SQL parser. Tokenize cuts the text
 * into tokens, then GetTableNameFromSQL and GetIndexForOrderBy look for a clause keyword outside
 * parentheses and read the tokens behind it. A text without the wanted clause gives an empty name
 * or nullptr, not an error. SelectIndexDefs reads no SQL and only filters index definitions.
 */
#include "platform/db/ProviderSQL.h"

#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/db/DataSet.h"

#include <vector>

namespace zam {

namespace {

// One piece of an SQL text: a word (a name, keyword or number), a quoted name, a text
// literal or a single punctuation character.
struct TSQLToken {
    enum TKind { Word, QuotedName, Literal, Symbol } Kind;
    std::string Text;

    // A quoted name never counts as a keyword, so a column called [ORDER] does not start a clause.
    bool Is(std::string_view Keyword) const { return Kind == Word && SameTextAscii(Text, Keyword); }
    bool IsSymbol(char c) const { return Kind == Symbol && Text.size() == 1 && Text[0] == c; }
    bool IsName() const { return Kind == Word || Kind == QuotedName; }
};

bool IsWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The dot belongs to a word, so dbo.ITEMS and 1.5 are single tokens. Bytes from 0x80 up do
    // too, which keeps UTF-8 letters whole.
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '.' || c == '$' || c == '@' || c == '#';
}

// The tokens of Text; comments and blanks are left out, an unclosed quote ends the text.
std::vector<TSQLToken> Tokenize(std::string_view Text) {
    std::vector<TSQLToken> tokens;
    size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (Text.compare(i, 2, "--") == 0) {
            const size_t end = Text.find('\n', i);
            i = end == std::string_view::npos ? Text.size() : end + 1;
        } else if (Text.compare(i, 2, "/*") == 0) {
            const size_t end = Text.find("*/", i + 2);
            i = end == std::string_view::npos ? Text.size() : end + 2;
        } else if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const size_t end = std::min(Text.find(close, i + 1), Text.size());
            tokens.push_back(
                {c == '\'' ? TSQLToken::Literal : TSQLToken::QuotedName, std::string(Text.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (IsWordChar(c)) {
            size_t end = i;
            while (end < Text.size() && IsWordChar(Text[end]))
                ++end;
            tokens.push_back({TSQLToken::Word, std::string(Text.substr(i, end - i))});
            i = end;
        } else {
            tokens.push_back({TSQLToken::Symbol, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The position of the first token from From on that is Keyword outside parentheses; npos when none.
size_t FindTopLevel(const std::vector<TSQLToken>& Tokens, size_t From, std::string_view Keyword) {
    // In SELECT (SELECT A FROM X) FROM T the inner FROM stands at depth 1 and is passed over, so
    // the one before T is found. From itself must lie outside parentheses for the count to hold.
    int depth = 0;
    for (size_t i = From; i < Tokens.size(); ++i) {
        if (Tokens[i].IsSymbol('('))
            ++depth;
        else if (Tokens[i].IsSymbol(')'))
            --depth;
        else if (depth == 0 && Tokens[i].Is(Keyword))
            return i;
    }
    return std::string_view::npos;
}

bool StartsJoin(const TSQLToken& Token) {
    for (const char* keyword : {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER"})
        if (Token.Is(keyword))
            return true;
    return false;
}

// A qualified name's last part ("t.NAME" -> "NAME").
std::string LastPart(const TSQLToken& Token) {
    // A dot inside a quoted name is part of the name, so [a.b] is not split.
    if (Token.Kind != TSQLToken::Word)
        return Token.Text;
    const size_t dot = Token.Text.rfind('.');
    return dot == std::string::npos ? Token.Text : Token.Text.substr(dot + 1);
}

} // namespace

std::string GetTableNameFromSQL(std::string_view SQL) {
    const std::vector<TSQLToken> tokens = Tokenize(SQL);
    if (tokens.empty() || !tokens[0].Is("SELECT"))
        return {};
    const size_t from = FindTopLevel(tokens, 1, "FROM");
    // A parenthesis behind FROM is a symbol and not a name, so a sub-query ends here.
    if (from == std::string_view::npos || from + 1 >= tokens.size() || !tokens[from + 1].IsName())
        return {};
    size_t next = from + 2;
    if (next < tokens.size() && tokens[next].Is("AS"))
        ++next;
    // A name at this place is an alias unless it starts a join or the next clause. In SELECT *
    // FROM A x, B the x is skipped, the comma then shows a second table, and the result is empty.
    if (next < tokens.size() && tokens[next].IsName() && !StartsJoin(tokens[next]) && !tokens[next].Is("WHERE") &&
        !tokens[next].Is("GROUP") && !tokens[next].Is("ORDER") && !tokens[next].Is("HAVING") &&
        !tokens[next].Is("UNION"))
        ++next; // the alias
    if (next < tokens.size() && (tokens[next].IsSymbol(',') || StartsJoin(tokens[next])))
        return {};
    // A qualifier written as one word stays: dbo.ITEMS is returned whole, where LastPart would cut
    // it.
    return tokens[from + 1].Text;
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view SQL, const TDataSet& DataSet) {
    const std::vector<TSQLToken> tokens = Tokenize(SQL);
    size_t order = FindTopLevel(tokens, 0, "ORDER");
    if (order == std::string_view::npos || order + 1 >= tokens.size() || !tokens[order + 1].Is("BY"))
        return nullptr;
    auto index = std::make_unique<TIndexDef>();
    auto append = [](std::string& List, const std::string& Name) { List += (List.empty() ? "" : ";") + Name; };
    // The body moves i itself, over the name, an optional direction and the comma. With CITY as
    // the second field, ORDER BY t.NAME DESC, 2 gives Fields NAME;CITY and DescFields NAME.
    for (size_t i = order + 2; i < tokens.size() && tokens[i].IsName();) {
        std::string name = LastPart(tokens[i]);
        int32_t column;
        // Only an unquoted number is a column position; a quoted "2" is the name of a field.
        if (tokens[i].Kind == TSQLToken::Word && TryStrToInt(tokens[i].Text, column)) {
            // One bad position drops the whole order, since an index on the remaining fields would
            // sort differently.
            if (column < 1 || column > DataSet.FieldCount())
                return nullptr;
            name = DataSet.Fields()[column - 1]->FieldName();
        }
        append(index->Fields, name);
        ++i;
        // ASC is the default and is skipped without a record.
        if (i < tokens.size() && (tokens[i].Is("ASC") || tokens[i].Is("DESC"))) {
            if (tokens[i].Is("DESC"))
                append(index->DescFields, name);
            ++i;
        }
        // Whatever follows other than a comma ends the list, such as a further clause.
        if (i >= tokens.size() || !tokens[i].IsSymbol(','))
            break;
        ++i;
    }
    // Reached without fields when no name follows BY.
    if (index->Fields.empty())
        return nullptr;
    return index;
}

TIndexDefs SelectIndexDefs(const TIndexDefs& Defs, TIndexOptions IndexTypes) {
    TIndexDefs selected;
    for (int32_t i = 0; i < Defs.Count(); ++i) {
        const TIndexDef& def = Defs[i];
        // One shared bit is enough: with IndexTypes 6, a definition with Options 2 is taken and
        // one with Options 1 is not. The entry made by Add is then overwritten through
        // TIndexDefinition, so just that part of def is copied.
        if (IndexTypes == 0 || (def.Options & IndexTypes) != 0)
            static_cast<TIndexDefinition&>(selected.Add(def.Name, def.Fields)) = def;
    }
    return selected;
}

} // namespace zam
