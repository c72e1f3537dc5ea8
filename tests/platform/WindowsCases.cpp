// What only Windows has: a module started through the shell from the launcher's current
// directory gets back exactly the five values; the current directory as the system gives
// it. A stand-in module (module_stub.exe, beside this program) writes what it received.
#include "platform/CommandLine.h"
#include "platform/CrashDumps.h"
#include "platform/LibpqFolder.h"
#include "platform/WindowsShell.h"
#include "tests/platform/Check.h"
#include "tests/platform/ModuleValues.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using platform::currentDirectory;
using platform::joinCommandLine;
using platform::shellOpen;

namespace {

std::wstring extended(const std::wstring &path) { return L"\\\\?\\" + path; }

std::wstring programFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

// A folder of this run's own under the temporary folder. It is left behind: the test run
// throws away the whole Wine prefix afterwards.
const std::wstring &runFolder()
{
    static const std::wstring folder = [] {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(GetTempPathW(DWORD(temp.size()), temp.data()));
        for (unsigned number = GetTickCount();; ++number) {
            const std::wstring path = temp + L"zav-platform-" + std::to_wstring(number);
            if (CreateDirectoryW(path.c_str(), nullptr))
                return path;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                check::fail(__FILE__, __LINE__, "cannot make a folder in " + check::show(temp));
        }
    }();
    return folder;
}

// A new folder whose path is exactly `length` characters, made of nested parts as needed.
std::wstring folderOfLength(const std::wstring &name, std::size_t length)
{
    std::wstring path = runFolder() + L'\\' + name;
    CreateDirectoryW(extended(path).c_str(), nullptr);
    while (path.size() < length) {
        const std::size_t part = std::min<std::size_t>(length - path.size() - 1, 60);
        if (part == 0) {
            path += L'x'; // a single character left: a sibling folder one longer
            CreateDirectoryW(extended(path).c_str(), nullptr);
            continue;
        }
        path += L'\\' + std::wstring(part, L'd');
        CreateDirectoryW(extended(path).c_str(), nullptr);
    }
    return path;
}

struct StubRecord {
    std::wstring directory;
    unsigned errorMode = 0;
    std::vector<std::wstring> arguments;
};

std::optional<StubRecord> readRecord(const std::wstring &file)
{
    FILE *in = _wfopen(file.c_str(), L"rb");
    if (!in)
        return std::nullopt;
    std::wstring data;
    wchar_t buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, sizeof(wchar_t), 4096, in)) > 0)
        data.append(buffer, count);
    std::fclose(in);
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = data.find(L'\0', start)) != std::wstring::npos; start = end + 1)
        fields.push_back(data.substr(start, end - start));
    if (fields.size() < 2)
        return std::nullopt;
    StubRecord record;
    record.directory = fields[0];
    record.errorMode = unsigned(std::stoul(fields[1]));
    record.arguments.assign(fields.begin() + 2, fields.end());
    return record;
}

// Points the stand-in module's record at a new file; returns its name.
std::wstring newRecordFile()
{
    static int launches = 0;
    const std::wstring output = runFolder() + L"\\record-" + std::to_wstring(++launches) + L".bin";
    SetEnvironmentVariableW(L"ZAV_STUB_OUTPUT", output.c_str());
    return output;
}

// The record a started module wrote, or nothing within `patience`.
std::optional<StubRecord> awaitRecord(const std::wstring &output, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Just renamed into place, the file may still be held by the rename for a moment.
        if (GetFileAttributesW(output.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (std::optional<StubRecord> record = readRecord(output))
                return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// What a module started as the launcher starts it, from `directory` as the current
// directory, wrote; or nothing within `patience`.
std::optional<StubRecord> launchFrom(const std::wstring &directory, const std::wstring &executable,
                                     const std::vector<std::wstring> &values,
                                     std::chrono::milliseconds patience = std::chrono::seconds(30))
{
    const std::wstring output = newRecordFile();
    const std::wstring before = currentDirectory();
    if (!SetCurrentDirectoryW(directory.c_str()))
        check::fail(__FILE__, __LINE__, "cannot enter " + check::show(directory));
    // The current directory and the table's file name joined as they are.
    shellOpen(currentDirectory() + executable, joinCommandLine(values));
    SetCurrentDirectoryW(before.c_str());
    return awaitRecord(output, patience);
}

void placeStub(const std::wstring &directory, const std::wstring &executable)
{
    const std::wstring stub = programFolder() + L"\\module_stub.exe";
    if (!CopyFileW(extended(stub).c_str(), extended(directory + executable).c_str(), FALSE))
        check::fail(__FILE__, __LINE__, "cannot copy the stand-in module to " + check::show(directory + executable));
}

std::vector<std::wstring> systemSplit(const std::wstring &parameters)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW((L"module.exe " + parameters).c_str(), &count);
    std::vector<std::wstring> result(arguments + 1, arguments + count);
    LocalFree(arguments);
    return result;
}

} // namespace

PLATFORM_CASE(theSystemSplitsTheLineIntoTheFiveValues)
{
    for (const ModuleValuesCase &row : moduleValueCases()) {
        const std::wstring line = joinCommandLine(row.values);
        if (systemSplit(line) != row.values)
            check::fail(__FILE__, __LINE__, std::string(row.name) + ": CommandLineToArgvW gives " + check::show(systemSplit(line)));
    }
}

PLATFORM_CASE(aStartedModuleGetsTheFiveValuesInOurDirectory)
{
    int number = 0;
    for (const ModuleValuesCase &row : moduleValueCases()) {
        const std::wstring directory = runFolder() + L"\\case " + std::to_wstring(++number) + L" \u0219";
        CreateDirectoryW(directory.c_str(), nullptr);
        placeStub(directory, L"\\Vorm.exe");
        const std::optional<StubRecord> record = launchFrom(directory, L"\\Vorm.exe", row.values);
        if (!record)
            check::fail(__FILE__, __LINE__, std::string(row.name) + ": the module did not start");
        if (record->arguments != row.values)
            check::fail(__FILE__, __LINE__, std::string(row.name) + ": the module got " + check::show(record->arguments));
        CHECK_EQ(record->directory, directory);
    }
}

PLATFORM_CASE(aDriveRootGivesTwoBackslashes)
{
    const std::wstring root = L"C:\\";
    const std::wstring saved = currentDirectory();
    CHECK(SetCurrentDirectoryW(root.c_str()));
    CHECK_EQ(currentDirectory(), root);
    SetCurrentDirectoryW(saved.c_str());

    placeStub(L"C:", L"\\Ilsatorum.exe");
    const std::vector<std::wstring> values{L"srv", L"firma_a", L"ana", L"ana", L"5432"};
    const std::optional<StubRecord> record = launchFrom(root, L"\\Ilsatorum.exe", values);
    DeleteFileW(L"C:\\Ilsatorum.exe");
    CHECK(record.has_value());
    CHECK_EQ(record->arguments, values);
    CHECK_EQ(record->directory, root);
}

PLATFORM_CASE(currentDirectoryHasNoTrailingBackslashAndAnyLength)
{
    const std::wstring saved = currentDirectory();
    const std::wstring plain = runFolder();
    CHECK(SetCurrentDirectoryW(plain.c_str()));
    CHECK_EQ(currentDirectory(), plain);
    // Longer than the 256 characters of a fixed buffer.
    const std::wstring deep = folderOfLength(L"deep", 258);
    CHECK(SetCurrentDirectoryW(deep.c_str()));
    CHECK_EQ(currentDirectory(), deep);
    SetCurrentDirectoryW(saved.c_str());
}

PLATFORM_CASE(pathsPastTheOldBufferAreHandedWhole)
{
    const std::vector<std::wstring> values{L"srv", L"firma_a", L"ana", L"ana", L"5432"};
    // 245 characters of directory and the longest file name: 259, the most the shell takes,
    // and more than a 256-character buffer would have kept.
    const std::wstring directory = folderOfLength(L"long", 245);
    placeStub(directory, L"\\Ilsatorum.exe");
    CHECK_EQ((directory + L"\\Ilsatorum.exe").size(), std::size_t(259));
    const std::optional<StubRecord> record = launchFrom(directory, L"\\Ilsatorum.exe", values);
    CHECK(record.has_value());
    CHECK_EQ(record->arguments, values);
    CHECK_EQ(record->directory, directory);
}

PLATFORM_CASE(aPathOf300CharactersStartsNothingAndReportsNothing)
{
    // The shell takes no program path of 260 characters or more unless the system allows
    // long paths: handed whole, it is refused, and that refusal is not reported; the
    // caller goes on.
    const std::wstring directory = folderOfLength(L"longer", 300 - 9);
    placeStub(directory, L"\\Vorm.exe");
    const std::wstring path = directory + L"\\Vorm.exe";
    CHECK_EQ(path.size(), std::size_t(300));
    const std::wstring output = newRecordFile();
    const std::vector<std::wstring> values{L"srv", L"firma_a", L"ana", L"ana", L"5432"};
    shellOpen(path, joinCommandLine(values));
    // A Windows that takes long paths may start it; then it gets exactly the five values.
    const std::optional<StubRecord> record = awaitRecord(output, std::chrono::seconds(3));
    if (record)
        CHECK_EQ(record->arguments, values);
}

PLATFORM_CASE(aMissingExecutableStartsNothingAndReportsNothing)
{
    const std::wstring directory = runFolder() + L"\\empty";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::vector<std::wstring> values{L"srv", L"firma_a", L"ana", L"ana", L"5432"};
    CHECK(!launchFrom(directory, L"\\Vorm.exe", values, std::chrono::seconds(3)).has_value());
}

PLATFORM_CASE(startingAModuleLeavesOurFaultReportingOff)
{
    // A module must not inherit our error mode (Windows passes it on to a child; Wine does
    // not, so only our side can be seen here): it is lifted for the start, then put back.
    platform::disableCrashDumps();
    const std::wstring directory = runFolder() + L"\\faults";
    CreateDirectoryW(directory.c_str(), nullptr);
    placeStub(directory, L"\\Vorm.exe");
    const std::optional<StubRecord> record =
        launchFrom(directory, L"\\Vorm.exe", {L"srv", L"firma_a", L"ana", L"ana", L"5432"});
    CHECK(record.has_value());
    // The module started with the fault dialog allowed (it inherits none under Wine, and
    // the lifted mode on Windows), and ours is off again.
    CHECK((record->errorMode & SEM_NOGPFAULTERRORBOX) == 0);
    CHECK((GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0);
}

PLATFORM_CASE(libpqsFolderIsTheShellsWhateverAppDataSays)
{
    // The roaming application-data folder as Windows knows it, by the newer call.
    wchar_t *known = nullptr;
    CHECK(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)));
    const std::wstring expected = known;
    CoTaskMemFree(known);
    CHECK(!expected.empty());

    std::wstring saved(32768, L'\0');
    saved.resize(GetEnvironmentVariableW(L"APPDATA", saved.data(), DWORD(saved.size())));
    const std::wstring elsewhere = runFolder() + L"\\elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    for (const wchar_t *appData : {saved.empty() ? nullptr : saved.c_str(), elsewhere.c_str(), (const wchar_t *)nullptr}) {
        SetEnvironmentVariableW(L"APPDATA", appData);
        const std::wstring folder = platform::libpqAppDataFolder();
        SetEnvironmentVariableW(L"APPDATA", saved.empty() ? nullptr : saved.c_str());
        CHECK_EQ(folder, expected);
    }
    RemoveDirectoryW(elsewhere.c_str());
}
