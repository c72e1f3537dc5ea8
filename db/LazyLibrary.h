#pragma once

#include <QLibrary>
#include <QStringList>

namespace db {

// A shared library loaded at its first use rather than at start-up, so that what the first
// click needs costs nothing before the window shows. Tries the names in order.
class LazyLibrary {
public:
    LazyLibrary(QStringList names, int version);

    // The address of a function; throws std::runtime_error naming the library when it
    // cannot be loaded or lacks the function.
    QFunctionPointer resolve(const char *symbol);

    template <typename F>
    void resolveInto(F &function, const char *symbol)
    {
        function = reinterpret_cast<F>(resolve(symbol));
    }

private:
    void load();

    QStringList names_;
    int version_;
    QLibrary library_;
};

} // namespace db
