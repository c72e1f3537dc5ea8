#pragma once

#include "config/Settings.h"
#include "db/PgConnection.h"
#include "db/PgQuery.h"
#include "db/PgStoredProc.h"

#include <QString>
#include <exception>
#include <experimental/propagate_const>
#include <memory>
#include <optional>
#include <stdexcept>

namespace signon {

// Where an operator is signed on: the server, port, company database and operator of the
// last operator step that o_login let in. Modules start with these values, never with
// whatever the boxes or the company list hold later.
struct SignedOnContext {
    QString server;
    int port = 0;
    QString companyDatabase;
    QString operatorName;

    bool operator==(const SignedOnContext &) const = default;
};

// How the server step ended when nothing went wrong on the way.
enum class ServerStepOutcome {
    CompanyListOpened,
    PasswordRefused, // the server refused the user name and password typed on "Log1"
};

// How the operator step ended up to o_login's verdict, and what the operator is told.
struct OperatorVerdict {
    enum class Outcome {
        NoCompanyChosen, // the company list has no current row: nothing was connected
        SignedOn,        // o_login let the operator in; the applications list is next
        Refused,         // o_login kept the operator out
    };
    Outcome outcome = Outcome::Refused;
    // The message box to show before going on (validity days or the refusal); empty: none.
    QString notice;
};

// One desktop's sign-on without any window: both connections, the statements of both
// databases, the three values the steps hand on to each other, and the context an operator
// signed on in. The main window reads its boxes and calls the steps; a benchmark can run
// many of these side by side.
class SignOnSession {
public:
    explicit SignOnSession(const config::DeploymentSettings &settings);
    ~SignOnSession();
    SignOnSession(const SignOnSession &) = delete;
    SignOnSession &operator=(const SignOnSession &) = delete;

    // The values the steps hand on: the server and port of the last server step (the port
    // only when it converted), and the operator name of the last operator step.
    QString vServerIP;
    int vServerPort = 0;
    QString vUser;

    // The statements are held so that a session read through a const reference offers
    // only const statements: whoever may only look at a session cannot open, close or
    // change one.
    template <typename DataSet>
    using Owned = std::experimental::propagate_const<std::unique_ptr<DataSet>>;

    db::PgConnection con_KEZ{QStringLiteral("con_KEZ")};
    db::PgConnection con_ZAV{QStringLiteral("con_ZAV")};
    Owned<db::PgQuery> dsSchemaName;
    Owned<db::PgQuery> dsEmitent;
    Owned<db::PgQuery> dsEmitentMenuzav;
    Owned<db::PgStoredProc> o_login;
    Owned<db::PgStoredProc> o_preluare_curs_bnr;

    // The server step once vServerIP and vServerPort hold what was typed: closes and
    // re-points the management connection, has the server judge the user name and
    // password while that connection opens, and opens the user's company list. Throws
    // DbError when a connection or the list fails.
    ServerStepOutcome openCompanyList(const QString &user, const QString &password);

    // The operator step once vUser holds the operator name: closes and re-points the
    // company connection at the current company row, counts the operator rows with that
    // name and the password's digest (throws SignOnError "Datele de logare nu sunt
    // corecte!" unless exactly one), then sends o_login and the applications list
    // together. Throws DbError when a connection or a statement fails.
    OperatorVerdict signOnOperator(const QString &password);

    // After a verdict of SignedOn: opens the applications list fetched with o_login (its
    // failure is thrown here, once the operator has read the verdict's notice).
    void openApplicationsList();

    // Hands the rate document to the signed-on company within the configured bound. Throws.
    void handOverRates(const QString &document);

    // Looks server names up in place of the system's (a test's stand-in name server); both
    // steps use it.
    void setResolver(platform::Resolver resolver);

    // The context of the last operator step that o_login let in; none before the first.
    const std::optional<SignedOnContext> &signedOn() const { return signedOn_; }

private:
    db::ConnectionSecurity security_;
    int connectTimeoutSeconds_;
    QString targetSessionAttrs_;
    platform::Resolver resolver_;
    int rateImportTimeoutSeconds_;
    std::optional<SignedOnContext> signedOn_;
    // The applications list fetched with o_login, or why it failed.
    db::PgResultPtr applications_;
    std::exception_ptr applicationsError_;
};

// The program's own error: the operator name and password match no single operator row.
class SignOnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace signon
