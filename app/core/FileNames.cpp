/*
 * Tests a name before it is joined to a folder's path.
 */
#include "app/core/FileNames.h"

namespace zam::app {

// The length 3 is needed to make the NUL part of the searched characters.
bool IsPlainFileName(const std::string& Name) {
    return !Name.empty() && Name != "." && Name != ".." &&
           Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

} // namespace zam::app
