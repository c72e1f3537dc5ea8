#pragma once

namespace platform {

// A program built for the Windows GUI subsystem starts without a console: what it prints
// for its command-line options would be lost. On Windows this attaches the console of the
// program that started it (a command prompt), where standard output and error are not
// already redirected to a file or pipe. Elsewhere it does nothing.
void attachParentConsole();

} // namespace platform
