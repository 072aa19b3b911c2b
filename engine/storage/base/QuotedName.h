// How every message of the engine shows a name (of a file, table, database, folder).
#pragma once

#include <string>
#include <string_view>

namespace zam {

// A name between double quotes as messages show it: a quote inside is doubled and a
// NUL shows as \0, so the text of an exception is never cut short.
inline std::string QuotedName(std::string_view name) {
    std::string shown(1, '"');
    for (char c : name) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c == '"' ? std::string(2, c) : std::string(1, c);
    }
    return shown + '"';
}

} // namespace zam
