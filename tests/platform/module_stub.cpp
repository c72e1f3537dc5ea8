// A stand-in module for the Windows tests: writes what it was started with to the file
// named by ZAV_STUB_OUTPUT, as UTF-16 fields each ended by a NUL: its current directory,
// its error mode, then argv[1], argv[2], ... The file appears whole (written aside, then
// renamed).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    const wchar_t *output = _wgetenv(L"ZAV_STUB_OUTPUT");
    if (!output)
        return 2;
    std::wstring record;
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(needed, L'\0');
    directory.resize(GetCurrentDirectoryW(needed, directory.data()));
    record += directory;
    record.push_back(L'\0');
    record += std::to_wstring(GetErrorMode());
    record.push_back(L'\0');
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record.push_back(L'\0');
    }
    const std::wstring part = std::wstring(output) + L".part";
    FILE *file = _wfopen(part.c_str(), L"wb");
    if (!file)
        return 3;
    std::fwrite(record.data(), sizeof(wchar_t), record.size(), file);
    std::fclose(file);
    return MoveFileExW(part.c_str(), output, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
