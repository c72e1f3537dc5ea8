#include "db/LoginCheck.h"

#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"

#include <QCoreApplication>
#include <algorithm>
#include <optional>

namespace db {

namespace {

bool isPasswordRefusal(const DbError &error)
{
    // 28P01: a wrong password, or none given where the server asks for one. Other 28000
    // refusals (no pg_hba.conf line, a role that may not log in) are not about the password.
    return error.sqlState() == u"28P01";
}

// The sslmode libpq takes where the program passes none: a service's of PGSERVICE, else
// PGSSLMODE, else its built-in one. Empty when libpq cannot say (a service that is not
// defined, which fails the connection anyway).
QString libpqSslMode()
{
    const LibPq &pq = db::pq();
    PQconninfoOption *options = pq.PQconndefaults();
    if (!options)
        return {};
    QString mode;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "sslmode") == 0 && option->val)
            mode = QString::fromUtf8(option->val);
    }
    pq.PQconninfoFree(options);
    return mode;
}

} // namespace

QString unusablePasswordFile()
{
#ifdef _WIN32
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath() + QStringLiteral("/no-password-file");
    return QStringLiteral("NUL/no-password-file");
#else
    return QStringLiteral("/dev/null/no-password-file");
#endif
}

ConnectionSecurity loginCheckSecurity(const ConnectionSecurity &configured, const QString &password)
{
    if (!password.isEmpty())
        return configured;
    const QString sslMode = configured.sslMode.isEmpty() ? libpqSslMode() : configured.sslMode;
    if (sslMode != u"verify-full")
        return configured;
    ConnectionSecurity relaxed = configured;
    relaxed.channelBinding = QStringLiteral("prefer");
    return relaxed;
}

bool loginAccepted(const LoginTarget &target, PgConnection *alongside)
{
    if (target.user.isEmpty()) {
        if (alongside)
            alongside->Close();
        return false;
    }
    PgConnection verification(QStringLiteral("verification"));
    verification.setServer(target.server);
    verification.setPort(target.port);
    verification.setDatabase(target.database);
    verification.setUsername(target.user);
    verification.setPassword(target.password);
    verification.setEmptyPasswordMeansNone(true);
    verification.setPasswordFile(unusablePasswordFile());
    verification.setSecurity(loginCheckSecurity(target.security, target.password));
    verification.setConnectTimeout(target.connectTimeoutSeconds);
    verification.setTargetSessionAttrs(target.targetSessionAttrs);
    PgConnection::ServerLookup lookup;
    lookup.resolver = target.resolver;
    verification.beginOpen(&lookup);

    std::optional<DbError> alongsideError;
    if (alongside) {
        try {
            alongside->beginOpen(&lookup);
        } catch (const DbError &error) {
            alongsideError = error;
        }
    }

    std::optional<bool> accepted;
    while (!accepted || (alongside && alongside->isOpening())) {
        std::vector<PgConnection *> opening;
        if (!accepted)
            opening.push_back(&verification);
        if (alongside && alongside->isOpening())
            opening.push_back(alongside);
        const std::vector<PgConnection *> ready = PgConnection::waitForOpening(opening);
        auto canStep = [&](PgConnection *connection) {
            return std::find(ready.begin(), ready.end(), connection) != ready.end();
        };

        if (!accepted && canStep(&verification)) {
            try {
                verification.advanceOpen();
                if (verification.isConnected()) {
                    accepted = true;
                    verification.Close();
                }
            } catch (const DbError &error) {
                // Whether it is still connecting or already up, the other connection closes.
                if (alongside)
                    alongside->Close();
                if (isPasswordRefusal(error))
                    return false;
                throw;
            }
        }
        if (alongside && alongside->isOpening() && canStep(alongside)) {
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
