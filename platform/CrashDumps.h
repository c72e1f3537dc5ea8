#pragma once

namespace platform {

// Keeps what the process holds in memory (typed passwords among it) out of crash dumps:
// on Linux the process is not dumpable and its soft core limit is 0 (the hard limit stays,
// for the modules it starts); on Windows the fault goes to no error report and no
// dialog, and should a report still be made it leaves the heap out. Called first thing.
void disableCrashDumps();

} // namespace platform
