/*
 * Loads a library at the first resolve(), taking the first name that works, and throws with the
 * collected reasons when none does.
 */
#include "loader/LazyLibrary.h"

#include <stdexcept>

namespace loader {

LazyLibrary::LazyLibrary(QStringList names, int version)
    : names_(std::move(names)), version_(version)
{
}

void LazyLibrary::load()
{
    // Later calls stop here, so the name that worked stays in use.
    if (library_.isLoaded())
        return;
    QString reasons;
    for (const QString &name : names_) {
        library_.setFileNameAndVersion(name, version_);
        if (library_.load())
            return;
        // Collected at once, since the next attempt replaces errorString().
        reasons += library_.errorString() + QLatin1Char(' ');
    }
    throw std::runtime_error(QStringLiteral("%1 cannot be loaded: %2").arg(names_.value(0), reasons.trimmed()).toStdString());
}

QFunctionPointer LazyLibrary::resolve(const char *symbol)
{
    load();
    const QFunctionPointer function = library_.resolve(symbol);
    if (!function)
        throw std::runtime_error(QStringLiteral("%1 has no function %2").arg(library_.fileName(), QLatin1String(symbol)).toStdString());
    return function;
}

} // namespace loader
