#include "db/LoginCheck.h"

#include "db/DbError.h"
#include "db/PgConnection.h"

#include <optional>

namespace db {

namespace {

bool isAuthenticationRefusal(const DbError &error)
{
    // 28P01: wrong or missing password; 28000: the login itself is refused.
    return error.sqlState() == u"28P01" || error.sqlState() == u"28000";
}

} // namespace

bool loginAccepted(const LoginTarget &target, PgConnection *alongside)
{
    PgConnection verification(QStringLiteral("verification"));
    verification.setServer(target.server);
    verification.setPort(target.port);
    verification.setDatabase(target.database);
    verification.setUsername(target.user);
    verification.setPassword(target.password);
    verification.setEmptyPasswordMeansNone(true);
    verification.setPasswordFile(target.unusablePasswordFile);
    verification.setSslMode(target.sslMode);
    verification.beginOpen();

    std::optional<DbError> alongsideError;
    if (alongside) {
        try {
            alongside->beginOpen();
        } catch (const DbError &error) {
            alongsideError = error;
        }
    }

    std::optional<bool> accepted;
    while (!accepted || (alongside && alongside->Opening())) {
        std::vector<PgConnection *> opening;
        if (!accepted)
            opening.push_back(&verification);
        if (alongside && alongside->Opening())
            opening.push_back(alongside);
        PgConnection::waitForOpening(opening);

        if (!accepted) {
            try {
                verification.advanceOpen();
                if (verification.Connected()) {
                    accepted = true;
                    verification.Close();
                }
            } catch (const DbError &error) {
                // Whether it is still connecting or already up, the other connection closes.
                if (alongside)
                    alongside->Close();
                if (isAuthenticationRefusal(error))
                    return false;
                throw;
            }
        }
        if (alongside && alongside->Opening()) {
            try {
                alongside->advanceOpen();
            } catch (const DbError &error) {
                alongsideError = error;
            }
        }
    }
    if (alongsideError)
        throw *alongsideError;
    return true;
}

} // namespace db
