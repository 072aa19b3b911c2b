// Writing a file whole: the one routine behind every save that replaces a file.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

#include <functional>
#include <string>
#include <string_view>

namespace zam {

// Writes target whole so that a failure at any step leaves the old file as it
// was and no temporary file behind: write fills a new file beside target (one
// file system, so the swap is one rename), which is synced, takes target's name
// in one step, and the folder is synced. A failed step raises
// "<method> - Cannot create|write|replace file 'target': <reason>."; what write
// raises passes on once the temporary file is gone. Only the last step, the
// folder sync, fails after the new content took the name (it may then not
// outlive a power loss).
void ReplaceFileWhole(TDiskIO& io, const std::string& target, const std::function<void(TOSFile&)>& write,
                      std::string_view method);

// Codes the file source through code(in, out): out is null when the code only
// reads (writes false, as a MAC); else dest is written whole (ReplaceFileWhole),
// also when it names source itself, so a failed coding leaves it as it was.
// Method names the caller in errors.
void CodeFileWhole(TDiskIO& io, const std::string& source, const std::string& dest, bool writes,
                   const std::function<void(TStream& in, TStream* out)>& code, std::string_view method);

// The temporary name beside target that ReplaceFileWhole writes.
std::string ReplacementNameOf(const std::string& target);

} // namespace zam
