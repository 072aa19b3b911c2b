// Names that arrive from outside (a collection's file, a picture named in "images", a file
// from a server) become part of a path only when they are one plain file name.
#pragma once

#include <string>

namespace zam::app {

// A plain file name: not empty, not "." or "..", without "/", "\" or NUL.
bool IsPlainFileName(const std::string& Name);

} // namespace zam::app
