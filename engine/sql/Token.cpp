#include "engine/sql/Token.h"

#include "platform/AsciiText.h"

#include <unordered_map>

namespace zam {

const char* TokenTypeName(TTokenType t) {
    static const char* const names[] = {"tktNone",  "tktString", "tktQuotedString", "tktBracketedString",
                                        "tktInt",   "tktFloat",  "tktReservedWord", "tktParam",
                                        "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};
    return t <= tktDot ? names[t] : "tktNone";
}

TReservedWord FindReservedWord(const std::string& Word) {
    // Built once; the first keyword of a text in table order wins.
    static const std::unordered_map<std::string, TReservedWord> table = [] {
        std::unordered_map<std::string, TReservedWord> words;
        for (int i = 0; i < ReservedWordCount; ++i)
            words.emplace(ReservedWords[i], TReservedWord(i));
        return words;
    }();
    const auto found = table.find(UpperAscii(Word));
    return found == table.end() ? rwNone : found->second;
}

} // namespace zam
