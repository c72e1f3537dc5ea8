// The placeholder scan over any statement text. The first byte picks how many of a few
// parameter names are known; the rest is the statement, read as UTF-8.
#include "db/SqlText.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QStringList known{QStringLiteral("emitent"), QStringLiteral("operator_parola_sha"),
                                   QStringLiteral("UTILIZ"), QStringLiteral("p1")};
    const QStringList names = known.mid(0, data[0] % (known.size() + 1));
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const db::ConvertedSql converted = db::convertPlaceholders(sql, names);

    // Without names nothing is replaced: the text comes back as it went in.
    if (names.isEmpty())
        FUZZ_CHECK(converted.usedNames.empty());
    // Everything outside a replaced placeholder is copied as it is: the text changes exactly
    // when a name was replaced.
    FUZZ_CHECK(converted.usedNames.empty() == (converted.text == sql));
    // Every name reported is one of the known names, once, in lower case.
    for (size_t i = 0; i < converted.usedNames.size(); ++i) {
        const QString &used = converted.usedNames[i];
        FUZZ_CHECK(used == used.toLower());
        FUZZ_CHECK(std::any_of(names.begin(), names.end(),
                               [&](const QString &name) { return name.compare(used, Qt::CaseInsensitive) == 0; }));
        for (size_t j = 0; j < i; ++j)
            FUZZ_CHECK(converted.usedNames[j] != used);
    }
    return 0;
}
