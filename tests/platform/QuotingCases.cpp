// The Windows command line, checked on every system: each table row is five module
// values, quoted, joined and cut back by the C runtime's rules.
#include "platform/CommandLine.h"
#include "tests/platform/Check.h"
#include "tests/platform/ModuleValues.h"

using platform::joinCommandLine;
using platform::quoteArgument;
using platform::splitCommandLine;

PLATFORM_CASE(plainValuesGiveTheLineAsBefore)
{
    // Names without a quote or a backslash: each value in quotes, one space between.
    CHECK_EQ(joinCommandLine({L"a", L"b", L"c", L"c", L"5432"}), std::wstring(LR"("a" "b" "c" "c" "5432")"));
    CHECK_EQ(joinCommandLine({L"db 1.firma.local", L"firma_a", L"ana maria", L"ana maria", L"5432"}),
             std::wstring(LR"("db 1.firma.local" "firma_a" "ana maria" "ana maria" "5432")"));
    CHECK_EQ(joinCommandLine({}), std::wstring());
}

PLATFORM_CASE(eachValueIsQuotedByTheRules)
{
    struct Row {
        std::wstring value;
        std::wstring quoted;
    };
    const Row rows[] = {
        {L"", LR"("")"},
        {L"a b\tc", L"\"a b\tc\""},
        {LR"(ana "x")", LR"("ana \"x\"")"},
        {LR"(")", LR"("\"")"},
        // Backslashes stand for themselves except before a quote, the closing one too.
        {LR"(C:\srv\zav)", LR"("C:\srv\zav")"},
        {LR"(dir\)", LR"("dir\\")"},
        {LR"(dir\\)", LR"("dir\\\\")"},
        {LR"(a\"b)", LR"("a\\\"b")"},
        {LR"(a\\"b)", LR"("a\\\\\"b")"},
        {L"\u0103\u0219\u021b \u0102\u0218\u021a", L"\"\u0103\u0219\u021b \u0102\u0218\u021a\""},
    };
    for (const Row &row : rows) {
        CHECK_EQ(quoteArgument(row.value), row.quoted);
        CHECK_EQ(splitCommandLine(row.quoted), std::vector<std::wstring>{row.value});
    }
}

PLATFORM_CASE(fiveValuesComeBackFromTheLine)
{
    for (const ModuleValuesCase &row : moduleValueCases()) {
        const std::wstring line = joinCommandLine(row.values);
        const std::vector<std::wstring> back = splitCommandLine(line);
        if (back != row.values)
            check::fail(__FILE__, __LINE__, std::string(row.name) + ": " + check::show(line) + " splits into " + check::show(back));
    }
}

PLATFORM_CASE(splitterFollowsTheRuntimeRules)
{
    // Lines written by hand, as other programs write them: the splitter must read them as
    // the C runtime does, not only read back what quoteArgument writes.
    struct Row {
        std::wstring line;
        std::vector<std::wstring> arguments;
    };
    const Row rows[] = {
        {L"", {}},
        {L"  \t ", {}},
        {L"a b", {L"a", L"b"}},
        {L"  a\t\tb  ", {L"a", L"b"}},
        {LR"(a"b c"d e)", {L"ab cd", L"e"}},
        {LR"(a\b c\\d)", {LR"(a\b)", LR"(c\\d)"}},
        {LR"(a\"b)", {LR"(a"b)"}},
        {LR"(a\\"b c")", {LR"(a\b c)"}},
        {LR"(a\\\"b)", {LR"(a\"b)"}},
        {LR"(a\\\\"b")", {LR"(a\\b)"}},
        {LR"("a""b" c)", {LR"(a"b)", L"c"}},
        {LR"("" "")", {L"", L""}},
        {LR"("unclosed quote)", {L"unclosed quote"}},
        {LR"(end\)", {LR"(end\)"}},
    };
    for (const Row &row : rows) {
        if (splitCommandLine(row.line) != row.arguments)
            check::fail(__FILE__, __LINE__, check::show(row.line) + " splits into " + check::show(splitCommandLine(row.line))
                                                + ", expected " + check::show(row.arguments));
    }
}
