// Start-up and shut-down of the engine's foundation units, in their fixed order.
// Each runs once per process: a counter makes further calls do nothing until the
// matching shut-down.
#pragma once

namespace zam {

// 1. collation tables, 2. string formats, 3. cipher classes, 4. random unit (nothing),
// 5. seeding the process-wide generator, 6. constants (nothing).
void FoundationStartup();
// The reverse order; the last call releases the registries.
void FoundationShutdown();
// Whether start-up has run and shut-down has not.
bool FoundationStarted();

} // namespace zam
