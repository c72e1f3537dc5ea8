#pragma once

namespace platform {

// A program built for the Windows GUI subsystem starts without a console: what it prints
// for its command-line options would be lost. On Windows this attaches the console of the
// program that started it (a command prompt) for the standard streams not already
// redirected to a file or pipe (their handles, the C descriptors 1 and 2, and stdout and
// stderr where the C run-time can reopen them). Returns whether standard error then leads
// somewhere: Qt, without a console window of the program's own, would send its log to the
// debugger's output instead. Elsewhere it does nothing and returns false.
bool attachParentConsole();

// For the window: on Windows, whether standard error is redirected to a file or pipe (run
// as `ZAV_KEZ.exe 2> log.txt`); no console is attached. Elsewhere false.
bool standardErrorRedirected();

} // namespace platform
