#pragma once

#include <QLibrary>
#include <QStringList>

namespace loader {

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

} // namespace loader

// The functions a program takes from a lazily loaded library are listed once, as an
// X-macro (LIST(X) calling X(name) for each), and that one list both declares the table
// and fills it:
//   struct Table { LIST(ZAV_LAZY_FUNCTION) };                 a pointer of each function's own type
//   Table loaded; LIST(ZAV_LAZY_RESOLVE) with a LazyLibrary named `library` and the table
//   named `loaded` in scope                                    each looked up by its name
#define ZAV_LAZY_FUNCTION(name) decltype(&::name) name = nullptr;
#define ZAV_LAZY_RESOLVE(name) library.resolveInto(loaded.name, #name);
