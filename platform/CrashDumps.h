#pragma once

namespace platform {

// Keeps what the process holds in memory (typed passwords among it) out of crash dumps:
// on Linux no core file is written; on Windows the fault goes to no error report and no
// dialog, and should a report still be made it leaves the heap out. Called first thing.
void disableCrashDumps();

} // namespace platform
