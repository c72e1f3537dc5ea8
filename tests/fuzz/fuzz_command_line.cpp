// The Windows command line a module is started with: any five values, quoted and joined,
// must be cut back by the Windows rules into exactly those five values. The cutting rules
// are also run over the raw input, as a command line of anything.
#include "platform/CommandLine.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<std::wstring> values;
    for (const QByteArray &part : input.split('\x01')) {
        if (values.size() == 5)
            break;
        values.push_back(QString::fromUtf8(part).toStdWString());
    }
    while (values.size() < 5)
        values.emplace_back();

    const std::wstring line = platform::joinCommandLine(values);
    FUZZ_CHECK(platform::splitCommandLine(line) == values);

    // Any text at all cuts into some arguments without going wrong.
    const std::vector<std::wstring> cut = platform::splitCommandLine(QString::fromUtf8(input).toStdWString());
    FUZZ_CHECK(cut.size() <= size_t(input.size()) + 1);
    return 0;
}
