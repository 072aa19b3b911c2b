// The engine's start-up and shut-down.
#pragma once

namespace zam {

// Runs the foundation's start-up first, then makes, in this order: the session
// list (with the engine-wide lock), the default session "Default", the
// database-manager and table-manager registry locks, clears the design flag, the
// two registry lists and the file-store manager. Runs once: a counter makes
// further calls do nothing until the matching shut-down.
void EngineStartup();
// The reverse: frees the sessions, every table manager, then every database
// manager still registered (flushing and closing their tables), the lists, the
// locks and the file-store manager (which flushes and closes every store), then
// the foundation; its string-format and cipher registries stay filled for code that
// runs without the engine.
void EngineShutdown();
bool EngineStarted();

} // namespace zam
