#include "db/LibPq.h"

#include "db/DbError.h"
#include "db/LazyLibrary.h"

namespace db {

const LibPq &pq()
{
    static const LibPq functions = [] {
#ifdef _WIN32
        static LazyLibrary library({QStringLiteral("libpq")}, -1);
#else
        static LazyLibrary library({QStringLiteral("pq")}, 5);
#endif
        LibPq loaded;
        try {
#define ZAV_LIBPQ_RESOLVE(name) library.resolveInto(loaded.name, #name);
            ZAV_LIBPQ_FUNCTIONS(ZAV_LIBPQ_RESOLVE)
#undef ZAV_LIBPQ_RESOLVE
        } catch (const std::exception &error) {
            throw DbError(QString::fromUtf8(error.what()));
        }
        return loaded;
    }();
    return functions;
}

} // namespace db
