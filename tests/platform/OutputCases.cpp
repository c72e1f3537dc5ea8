// The command line's text written to a descriptor that leads to a file (as with
// `ZAV_KEZ.exe --check > report.txt 2>&1`): the UTF-8 bytes arrive as they are, whatever the
// system's code pages, in one piece however long. (Where the descriptor leads to a console
// the text goes as UTF-16: tests/windows/test_admin_options reads a console's screen back.)
#include "platform/Console.h"
#include "tests/platform/Check.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

// A file of its own, opened for reading and writing without any translation; removed at the end.
struct ScratchFile {
    int descriptor = -1;
    std::string path;

    ScratchFile()
    {
#ifdef _WIN32
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        if (GetTempPathA(sizeof folder, folder) && GetTempFileNameA(folder, "zav", 0, name)) {
            path = name;
            descriptor = _open(name, _O_RDWR | _O_BINARY | _O_TRUNC, _S_IREAD | _S_IWRITE);
        }
#else
        char name[] = "/tmp/zav-output-XXXXXX";
        descriptor = mkstemp(name);
        path = name;
#endif
    }
    ~ScratchFile()
    {
#ifdef _WIN32
        if (descriptor >= 0)
            _close(descriptor);
#else
        if (descriptor >= 0)
            close(descriptor);
#endif
        std::remove(path.c_str());
    }

    std::string contents() const
    {
        std::string text;
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            return "(cannot be read)";
        char buffer[4096];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, read);
        std::fclose(file);
        return text;
    }
};

} // namespace

PLATFORM_CASE(utf8TextReachesAFileAsItsBytes)
{
    // Romanian letters (two bytes each in UTF-8, none of them in the OEM code page of a
    // Western console) and a character outside the first plane (four bytes).
    const std::string line = "error   settings: C:\\Situa\xc8\x9bii\\firm\xc4\x83 \xc3\xa2\xc3\xae\xc8\x99 \xf0\x9f\x93\x84\n";
    std::string longText;
    while (longText.size() < 100000)
        longText += line;
    for (const std::string &text : {std::string(), line, longText}) {
        ScratchFile file;
        CHECK(file.descriptor >= 0);
        CHECK(platform::writeUtf8(file.descriptor, text));
        const std::string written = file.contents();
        CHECK_EQ(written.size(), text.size());
        CHECK(written == text);
    }
}
