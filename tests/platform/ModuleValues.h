#pragma once

#include <string>
#include <vector>

// The five values of a module start (server, company database, operator twice, port)
// that the command-line tests quote, split and, on Windows, hand to a started module.
struct ModuleValuesCase {
    const char *name;
    std::vector<std::wstring> values;
};

inline std::vector<ModuleValuesCase> moduleValueCases()
{
    const std::wstring longName(300, L'\u0103');
    return {
        {"plain", {L"127.0.0.1", L"firma_a", L"ana", L"ana", L"5432"}},
        {"spaces", {L"db central", L"firma a", L" ana maria ", L" ana maria ", L"5432"}},
        {"quote inside", {L"srv", L"firma\"x", L"ana \"q\" b", L"ana \"q\" b", L"5432"}},
        {"trailing backslash", {L"srv\\", L"C:\\firme\\", L"ana\\", L"ana\\", L"5432"}},
        {"backslashes before a quote", {L"a\\\\\"b", L"\\\"", L"x\\\\\"\\\\\"y", L"x\\\\\"\\\\\"y", L"5432"}},
        {"romanian letters", {L"server-\u0103\u0219\u021b", L"firma_\u0219", L"\u0218tefan \u021a\u0103ran", L"\u0218tefan \u021a\u0103ran", L"5432"}},
        {"empty values", {L"", L"", L"", L"", L"0"}},
        {"300 characters", {L"srv", L"firma_a", longName, longName, L"-2147483648"}},
    };
}
