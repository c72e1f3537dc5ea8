#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A Windows program receives one command line and cuts it into arguments itself: the C
// runtime (argv) and CommandLineToArgvW follow the same rules for everything after the
// program's name, but for `""` inside quoted text, where they differ (see the splitter;
// the quoting never writes it). These functions write and read the arguments by those rules.

// One argument for a command line: always in double quotes, so that spaces and an empty
// value survive; a `"` inside is written as `\"`, and a run of backslashes is doubled only
// where a quote follows it (inside the value or the closing one). A value with neither
// `"` nor `\` comes back as itself in quotes.
std::wstring quoteArgument(std::wstring_view value);

// The arguments quoted one by one and joined by single spaces, nothing before or after.
std::wstring joinCommandLine(const std::vector<std::wstring> &arguments);

// Cuts the arguments part of a command line (what follows the program's name) as the
// C runtime does: blanks (space, tab) separate arguments outside quotes; `"` opens and
// closes quoted text; 2n backslashes before a `"` give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal `"`; other backslashes stand for themselves; inside
// quoted text `""` gives one literal `"` and the text stays quoted.
std::vector<std::wstring> splitCommandLine(std::wstring_view commandLine);

} // namespace platform
