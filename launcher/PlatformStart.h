#pragma once

namespace launcher {

struct ModuleStart;

// Starts a module through the system: the shell's "open" on Windows, a detached process
// elsewhere. The result is not examined.
void platformStart(const ModuleStart &start);

} // namespace launcher
