/*
 * Static Registration objects fill one list of cases before main starts, and runAll then walks
 * that list. A check that does not hold calls fail, which throws a Failure; it unwinds the case
 * back to runAll, which counts and prints it and goes on to the next case. The show overloads turn
 * values into text for those messages.
 */
#include "tests/platform/Check.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace check {

namespace {

struct Case {
    const char *name;
    CaseFunction function;
};

// The list is a local static, built on first use, so it exists for the first push_back whatever
// order the source files' Registration objects are constructed in.
std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

} // namespace

Registration::Registration(const char *name, CaseFunction function) { cases().push_back({name, function}); }

std::string show(std::wstring_view text)
{
    std::string out = "\"";
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7f && c != L'\\') {
            out.push_back(char(c));
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", unsigned(c));
            out += escaped;
        }
    }
    return out + '"';
}

std::string show(const std::vector<std::wstring> &values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + show(values[i]);
    return out + ']';
}

void fail(const char *file, int line, const std::string &what)
{
    throw Failure{std::string(file) + ':' + std::to_string(line) + ": " + what};
}

int runAll(int argc, char **argv)
{
    int passed = 0;
    int failed = 0;
    for (const Case &c : cases()) {
        // Any arguments name the cases to run.
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (!wanted)
            continue;
        const auto start = std::chrono::steady_clock::now();
        try {
            c.function();
            ++passed;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("PASS   %s (%lld ms)\n", c.name, static_cast<long long>(ms.count()));
        } catch (const Failure &failure) {
            ++failed;
            std::printf("FAIL!  %s\n       %s\n", c.name, failure.message.c_str());
        } catch (const std::exception &error) {
            ++failed;
            std::printf("FAIL!  %s\n       exception: %s\n", c.name, error.what());
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // A run that executes nothing, such as one given only a misspelt case name, also returns 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace check

int main(int argc, char **argv) { return check::runAll(argc, argv); }
