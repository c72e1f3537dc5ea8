/*
 * Fills the table of libpq functions once, on the first pq() call; a failed load throws and leaves
 * the static uninitialised, so the next call tries again.
 */
#include "db/LibPq.h"

#include "db/DbError.h"

namespace db {

const LibPq &pq()
{
    static const LibPq functions = [] {
#ifdef _WIN32
        static loader::LazyLibrary library({QStringLiteral("libpq")}, -1);
#else
        static loader::LazyLibrary library({QStringLiteral("pq")}, 5);
#endif
        LibPq loaded;
        try {
            ZAV_LIBPQ_FUNCTIONS(ZAV_LAZY_RESOLVE)
        } catch (const std::exception &error) {
            throw DbError(QString::fromUtf8(error.what()));
        }
        return loaded;
    }();
    return functions;
}

} // namespace db
