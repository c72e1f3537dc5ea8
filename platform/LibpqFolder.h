#pragma once

#include <string>

namespace platform {

// On Windows libpq looks for its own files (pgpass.conf, root.crt, ...) in a folder
// "postgresql" under the user's roaming application-data folder, which it asks the shell
// for (SHGetFolderPath with CSIDL_APPDATA). It never reads the APPDATA variable, which
// whoever started the program may have set to another folder or left out. This asks the
// shell the same way, in the same ANSI form libpq uses, so that a letter the ANSI code page
// lacks comes back as libpq got it and the file named is the one libpq opens. The folder
// with backslashes and no "postgresql"; empty where the shell does not know it (libpq then
// looks for none of its files there) and on other systems.
std::wstring libpqAppDataFolder();

// Elsewhere libpq looks for its files (.pgpass, .postgresql/root.crt) in $HOME, or, where
// HOME is unset or empty, in the account's home folder from the password database (not "/",
// where Qt's home path falls back). Empty where neither is known, and on Windows.
std::string libpqHomeFolder();

} // namespace platform
