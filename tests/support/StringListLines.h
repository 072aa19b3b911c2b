// The lines of a string list, for comparing a list with what a test expects.
#pragma once

#include "platform/StringLists.h"

#include <string>
#include <vector>

namespace zam::test {

inline std::vector<std::string> Lines(const TStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

} // namespace zam::test
