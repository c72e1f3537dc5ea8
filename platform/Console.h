#pragma once

namespace platform {

// A program built for the Windows GUI subsystem starts without a console: what it prints
// for its command-line options would be lost. On Windows this attaches the console of the
// program that started it (a command prompt) for the standard streams not already
// redirected to a file or pipe (their handles, the C descriptors 1 and 2, and stdout and
// stderr where the C run-time can reopen them), and sends Qt's log to standard error
// (where Qt would send it to the debugger's output) whenever standard error leads
// somewhere. Elsewhere it does nothing.
void attachParentConsole();

// For the window: on Windows, where standard error is redirected to a file or pipe (run as
// `ZAV_KEZ.exe 2> log.txt`), Qt's log goes there instead of to the debugger's output; no
// console is attached. Elsewhere it does nothing.
void logToRedirectedStandardError();

} // namespace platform
