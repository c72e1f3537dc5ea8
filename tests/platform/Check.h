#pragma once

// A small test runner for the platform unit, which has no Qt: the same program runs
// natively under CTest and, cross-built, under Wine. Each case is a function; a failed
// check ends its case and is printed with its place; the run ends with
// "N passed, N failed" and exits non-zero on any failure.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct Failure {
    std::string message;
};

using CaseFunction = void (*)();

struct Registration {
    Registration(const char *name, CaseFunction function);
};

// Readable text of a wide string: printable ASCII as it is, everything else as \u{hex}.
std::string show(std::wstring_view text);
inline std::string show(const std::wstring &text) { return show(std::wstring_view(text)); }
std::string show(const std::vector<std::wstring> &values);
inline std::string show(const std::string &text) { return '"' + text + '"'; }
template <typename T>
std::string show(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

[[noreturn]] void fail(const char *file, int line, const std::string &what);

int runAll(int argc, char **argv);

} // namespace check

#define PLATFORM_CASE(name)                                                                        \
    static void name();                                                                            \
    static const check::Registration name##Registration(#name, name);                              \
    static void name()

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            check::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                             \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto &check_actual_ = (actual);                                                      \
        const auto &check_expected_ = (expected);                                                  \
        if (!(check_actual_ == check_expected_))                                                   \
            check::fail(__FILE__, __LINE__,                                                        \
                        #actual " is " + check::show(check_actual_) + ", expected " + check::show(check_expected_)); \
    } while (false)
