#include "db/LoginCheck.h"

#include "db/DbError.h"
#include "db/PgConnection.h"

namespace db {

bool loginAccepted(const LoginTarget &target)
{
    PgConnection connection(QStringLiteral("verification"));
    connection.setServer(target.server);
    connection.setPort(target.port);
    connection.setDatabase(target.database);
    connection.setUsername(target.user);
    connection.setPassword(target.password);
    connection.setEmptyPasswordMeansNone(true);
    connection.setPasswordFile(target.unusablePasswordFile);
    connection.setSslMode(target.sslMode);
    try {
        connection.Open();
    } catch (const DbError &error) {
        // 28P01: wrong or missing password; 28000: the login itself is refused.
        if (error.sqlState() == u"28P01" || error.sqlState() == u"28000")
            return false;
        throw;
    }
    connection.Close();
    return true;
}

} // namespace db
