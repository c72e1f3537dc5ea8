#pragma once

#ifdef _WIN32

#include <string>

namespace platform {

// Starts a program through the shell ("open", no owner window, no directory so it starts
// in ours, shown normally) and returns without waiting. Both strings are handed over whole,
// whatever their length; whether the shell started anything is not looked at. The program
// starts with the system's fault reporting, not with ours (disableCrashDumps()).
void shellOpen(const std::wstring &file, const std::wstring &parameters);

// The process's current directory as the system reports it: no trailing backslash except
// for a drive root ("C:\"). Any length.
std::wstring currentDirectory();

} // namespace platform

#endif
