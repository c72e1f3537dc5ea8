/*
 * Writes values as one command line and cuts such a line back into values. A backslash has a
 * special meaning only in front of a quote, so both directions count a run of backslashes and
 * decide what it stands for once the next character is known. Splitting what joinCommandLine()
 * wrote gives the same values back, empty ones included.
 */
#include "platform/CommandLine.h"

namespace platform {

std::wstring quoteArgument(std::wstring_view value)
{
    std::wstring quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : value) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash and a quote in the value become three backslashes and a quote.
        if (c == L'"') {
            // The backslashes before it doubled, one more to make the quote literal.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: trailing backslashes must not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring joinCommandLine(const std::vector<std::wstring> &arguments)
{
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line.push_back(L' ');
        line += quoteArgument(arguments[i]);
    }
    return line;
}

std::vector<std::wstring> splitCommandLine(std::wstring_view line)
{
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    while (true) {
        while (i < n && blank(line[i]))
            ++i;
        // Blanks at the end of the line add no argument.
        if (i >= n)
            break;
        // Begun at any character that is not blank, so "" still yields an empty argument.
        std::wstring argument;
        bool quoted = false;
        // A quote left open takes in the blanks as well, up to the end of the line.
        while (i < n && (quoted || !blank(line[i]))) {
            const wchar_t c = line[i];
            if (c == L'\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == L'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && line[i] == L'"') {
                    // For three backslashes and a quote, 3 / 2 gives one backslash, and the odd
                    // one makes the quote literal.
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back(L'"');
                        ++i;
                    }
                    // An even run leaves the quote to act on the next round.
                } else {
                    argument.append(backslashes, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // "a""b" gives a"b as one argument; outside quoted text the first quote of a pair
                // only opens it.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    argument.push_back(L'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.push_back(c);
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace platform
