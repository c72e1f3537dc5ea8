#pragma once

#include <string_view>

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

// Writes UTF-8 text to a C descriptor (1 for standard output, 2 for standard error). On
// Windows, where the descriptor leads to a console, the text goes there as UTF-16
// (WriteConsoleW): the console shows every letter whatever its code page, which is left as
// it is. To a file or a pipe, and on other systems, the bytes go as they are, so one file
// holding both streams is UTF-8 throughout. Returns whether all of it was written.
bool writeUtf8(int descriptor, std::string_view text);

} // namespace platform
