#include "engine/sql/Token.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <unordered_map>

namespace zam {

const char* TokenTypeName(TTokenType t) {
    static const char* const names[] = {"tktNone",  "tktString", "tktQuotedString", "tktBracketedString",
                                        "tktInt",   "tktFloat",  "tktReservedWord", "tktParam",
                                        "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};
    return t <= tktDot ? names[t] : "tktNone";
}

namespace {

struct TKeywordTable {
    std::unordered_map<std::string_view, TReservedWord> Words; // viewing the keyword table's texts
    size_t Longest = 0;
};

// Built once; the first keyword of a text in table order wins.
const TKeywordTable& Keywords() {
    static const TKeywordTable table = [] {
        TKeywordTable keywords;
        for (int i = 0; i < ReservedWordCount; ++i) {
            const std::string_view text = ReservedWords[i];
            keywords.Words.emplace(text, TReservedWord(i));
            keywords.Longest = std::max(keywords.Longest, text.size());
        }
        return keywords;
    }();
    return table;
}

} // namespace

// Every word of a statement is looked up: upper-cased on the stack, as no keyword is long.
TReservedWord FindReservedWord(std::string_view Word) {
    const TKeywordTable& keywords = Keywords();
    constexpr size_t kRoom = 64;
    if (Word.size() > keywords.Longest || Word.size() > kRoom)
        return rwNone;
    char upper[kRoom];
    std::transform(Word.begin(), Word.end(), upper, UpperAsciiChar);
    const auto found = keywords.Words.find(std::string_view(upper, Word.size()));
    return found == keywords.Words.end() ? rwNone : found->second;
}

} // namespace zam
