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
// Once the last shut-down emptied them: the string-format and cipher registries
// filled again, as code running without a start-up (a lone converter, a test) finds
// them in a process that never started the foundation. Nothing while it is started.
// The engine unit calls it after its shut-down, so that stopping the engine inside a
// process leaves that code working.
void RefillClassRegistries();

} // namespace zam
