#include "diagnostics/Check.h"

#include "config/Settings.h"
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "db/PgQuery.h"
#include "diagnostics/PasswordFile.h"
#include "diagnostics/TlsPeer.h"
#include "platform/HostLookup.h"
#include "platform/LibpqFolder.h"
#include "rates/FeedFetcher.h"
#include "rates/ProxyText.h"
#include "rates/RateError.h"
#include "rates/XmlDocument.h"
#include "signon/SignOnSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace diagnostics {

namespace {

const QString Settings = QStringLiteral("settings");
const QString Security = QStringLiteral("security");
const QString Server = QStringLiteral("server");
const QString PassFile = QStringLiteral("password file");
const QString Management = QStringLiteral("management database");
const QString Feed = QStringLiteral("feed");

// A value shown exactly as read, in quotes, so that a path and blanks inside it show as the
// program takes them; a control character is named rather than printed.
QString shown(const QString &value)
{
    QString text;
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        else
            text += c;
    }
    return u'"' + text + u'"';
}

// ----- the settings file ---------------------------------------------------------------

QString keyShown(const QString &key)
{
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return QStringLiteral("[General] ") + key;
    return QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

QString placeText(config::SettingsFileReport::Place place)
{
    switch (place) {
    case config::SettingsFileReport::Place::Environment:
        return QStringLiteral("named by %1").arg(QLatin1String(config::ConfigFileVariable));
    case config::SettingsFileReport::Place::User:
        return QStringLiteral("the user's own file");
    case config::SettingsFileReport::Place::System:
        return QStringLiteral("the system-wide file");
    case config::SettingsFileReport::Place::None:
        break;
    }
    return QStringLiteral("none");
}

// Reports the settings file and returns the settings a start would use (the built-in ones
// where the file stops the start, so that the other lines can still be checked).
config::DeploymentSettings checkSettings(CheckReport &report)
{
    const config::SettingsFileReport located = config::locateSettingsFile();
    if (located.place == config::SettingsFileReport::Place::None) {
        report.warning(Settings, QStringLiteral("no settings file: %1 is not set, and neither %2 nor %3 exists; the "
                                                "program starts with no server presets, no rate feed and libpq's "
                                                "own connection security")
                                     .arg(QLatin1String(config::ConfigFileVariable),
                                          QDir::toNativeSeparators(config::settingsFilePath(config::SettingsFileReport::Place::User)),
                                          QDir::toNativeSeparators(config::settingsFilePath(config::SettingsFileReport::Place::System))));
        return {};
    }
    // A file found in one of the program's own places is named as the system names it (with
    // backslashes on Windows); one named by the variable, as given.
    const QString path = located.place == config::SettingsFileReport::Place::Environment
                             ? located.path
                             : QDir::toNativeSeparators(located.path);
    const QString where = QStringLiteral("%1 (%2)").arg(path, placeText(located.place));
    const QString stops = QStringLiteral("; the program stops at start with an \"Application Error\" box (the "
                                         "lines below use the built-in values)");
    config::SettingsFileReport read;
    try {
        read = config::readSettingsFile(located.path, located.place);
    } catch (const std::exception &error) {
        // The error names the file already.
        report.error(Settings, QStringLiteral("(%1) %2%3")
                                   .arg(placeText(located.place), QString::fromUtf8(error.what()), stops));
        return {};
    }
    report.ok(Settings, QStringLiteral("using %1").arg(where));
    if (read.entries.isEmpty())
        report.warning(Settings, QStringLiteral("%1 holds no keys").arg(path));
    for (const auto &[key, value] : std::as_const(read.entries)) {
        if (read.unknownKeys.contains(key))
            // Its value is not shown: an unknown key may hold anything, a password included.
            report.warning(Settings, QStringLiteral("%1 is not a key the program knows; it is ignored (a typo?)")
                                         .arg(keyShown(key)));
        else
            report.ok(Settings, QStringLiteral("%1 = %2").arg(keyShown(key), shown(value)));
    }
    try {
        return config::DeploymentSettings::fromReport(read);
    } catch (const std::exception &error) {
        report.error(Settings, QString::fromUtf8(error.what()) + stops);
        return {};
    }
}

// ----- the connection security -------------------------------------------------------

struct Source {
    QString value;
    QString from;
};

// The value libpq will use for one of its options, and where it comes from.
Source securityValue(const QString &keyword, const QString &fromSettings)
{
    if (!fromSettings.isEmpty())
        return {fromSettings, QStringLiteral("the settings file")};
    const db::LibPq &pq = db::pq();
    PQconninfoOption *options = pq.PQconndefaults();
    if (!options)
        throw std::runtime_error("libpq gave no connection defaults (out of memory)");
    Source source;
    for (PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (keyword != QLatin1String(option->keyword))
            continue;
        if (option->envvar && !qEnvironmentVariable(option->envvar).isEmpty()) {
            source = {qEnvironmentVariable(option->envvar),
                      QStringLiteral("libpq's environment, %1").arg(QLatin1String(option->envvar))};
        } else if (keyword == QLatin1String("sslmode") && qEnvironmentVariable("PGREQUIRESSL").startsWith(u'1')) {
            // libpq's older variable, read only where PGSSLMODE is not set.
            source = {QStringLiteral("require"), QStringLiteral("libpq's environment, PGREQUIRESSL=1")};
        } else {
            source = {QString::fromUtf8(option->compiled ? option->compiled : ""), QStringLiteral("libpq's default")};
        }
    }
    pq.PQconninfoFree(options);
    return source;
}

// libpq's own root certificate file when none is named (on Windows in the folder libpq asks
// the shell for, whatever APPDATA says).
QString defaultRootCert()
{
#ifdef _WIN32
    const QString folder = QString::fromStdWString(platform::libpqAppDataFolder());
    if (folder.isEmpty())
        return {};
    return QDir::toNativeSeparators(folder + QStringLiteral("/postgresql/root.crt"));
#else
    return QDir::homePath() + QStringLiteral("/.postgresql/root.crt");
#endif
}

// A default file's path for the report; empty where libpq has no folder to look in.
QString shownPath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("no file (Windows names no application-data folder for libpq)") : path;
}

struct SecurityInForce {
    db::ConnectionSecurity security; // as the sign-on passes it (the settings file's values)
    QString sslMode;
    QString channelBinding;
    QString rootCert;                // the file libpq reads when it checks the authority
    bool usable = true;              // false: libpq could not be loaded
};

SecurityInForce checkSecurity(CheckReport &report, const config::DeploymentSettings &settings)
{
    SecurityInForce inForce;
    inForce.security = {settings.sslMode, settings.channelBinding, settings.sslRootCert, settings.gssEncMode};
    Source mode, binding, root;
    try {
        mode = securityValue(QStringLiteral("sslmode"), settings.sslMode);
        binding = securityValue(QStringLiteral("channel_binding"), settings.channelBinding);
        root = securityValue(QStringLiteral("sslrootcert"), settings.sslRootCert);
    } catch (const std::exception &error) {
        report.error(Security, QStringLiteral("libpq cannot be loaded: %1").arg(QString::fromUtf8(error.what())));
        inForce.usable = false;
        return inForce;
    }
    inForce.sslMode = mode.value;
    inForce.channelBinding = binding.value;

    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    const QString modeText = QStringLiteral("sslmode %1 (from %2)").arg(mode.value, mode.from);
    if (!modes.contains(mode.value))
        report.error(Security, modeText + QStringLiteral(": libpq knows no such mode and refuses every connection"));
    else if (mode.value == QLatin1String("verify-full"))
        report.ok(Security, modeText + QStringLiteral(": TLS, and the server's certificate must name the server"));
    else if (mode.value == QLatin1String("verify-ca"))
        report.warning(Security, modeText + QStringLiteral(": the certificate's authority is checked but not the name "
                                                           "in it; use verify-full"));
    else if (mode.value == QLatin1String("require"))
        report.warning(Security, modeText + QStringLiteral(": encrypted, but nothing checks that the server is the one "
                                                           "named (unless libpq finds a root certificate); use "
                                                           "verify-full"));
    else
        report.warning(Security, modeText + QStringLiteral(": TLS only if the server offers it, so anyone on the way "
                                                           "can answer \"no TLS\" and read every password; use "
                                                           "verify-full"));

    static const QStringList bindings{QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require")};
    const QString bindingText = QStringLiteral("channel_binding %1 (from %2)").arg(binding.value, binding.from);
    if (!bindings.contains(binding.value))
        report.error(Security, bindingText + QStringLiteral(": libpq knows no such value and refuses every connection"));
    else if (binding.value == QLatin1String("require"))
        report.ok(Security, bindingText + QStringLiteral(": passwords are proven only with SCRAM bound to the TLS link"));
    else
        report.warning(Security, bindingText + QStringLiteral(": a server, or whatever answers on a mistyped name, can "
                                                              "ask for the password in clear text or as an MD5 digest "
                                                              "and get it; use require"));

    const bool verifies = mode.value.startsWith(QLatin1String("verify-"));
    inForce.rootCert = root.value.isEmpty() ? defaultRootCert() : root.value;
    const QString rootText = root.value.isEmpty()
                                 ? QStringLiteral("sslrootcert not set: libpq reads %1").arg(shownPath(inForce.rootCert))
                                 : QStringLiteral("sslrootcert %1 (from %2)").arg(root.value, root.from);
    const QFileInfo rootFile(inForce.rootCert);
    const QString missing = rootFile.exists() ? QStringLiteral("cannot be read") : QStringLiteral("does not exist");
    // A file that is there but cannot be loaded stops libpq's TLS under every mode that
    // tries TLS; one that is not there matters only where the authority is checked.
    const bool tlsRequired = verifies || mode.value == QLatin1String("require");
    const bool tlsTried = tlsRequired || mode.value == QLatin1String("prefer") || mode.value == QLatin1String("allow");
    if (rootFile.isFile() && QFile(inForce.rootCert).open(QIODevice::ReadOnly))
        report.ok(Security, rootText + QStringLiteral(", which can be read"));
    else if (verifies || (rootFile.exists() && tlsRequired))
        report.error(Security, rootText + QStringLiteral(", which %1: with sslmode %2 libpq refuses every connection")
                                          .arg(missing, mode.value));
    else if (rootFile.exists() && tlsTried)
        report.warning(Security, rootText + QStringLiteral(", which cannot be read: with sslmode %1 libpq gives up TLS "
                                                           "and connects without it where the server lets it")
                                            .arg(mode.value));
    else if (!root.value.isEmpty())
        // Named on purpose but of no use: a typo, or a file this user may not read.
        report.warning(Security, rootText + QStringLiteral(", which %1 (the authority is not checked)").arg(missing));
    else
        report.ok(Security, rootText + QStringLiteral(", which %1 (the authority is not checked)").arg(missing));
    return inForce;
}

// ----- the server ------------------------------------------------------------------------

struct Target {
    QString host;
    int port = config::DefaultPort;
    QString problem; // why there is no target
};

Target targetOf(const CheckOptions &options, const config::DeploymentSettings &settings)
{
    Target target;
    QString text = options.server.trimmed();
    if (text.isEmpty()) {
        if (settings.serverPresets.isEmpty()) {
            target.problem = QStringLiteral("no server given on the command line, and the settings file names no "
                                            "preset");
            return target;
        }
        target.host = settings.serverPresets.first();
        return target; // a preset is a host; the port box starts at the default
    }
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        target.host = text.mid(1, close - 1);
        if (close > 0 && text.mid(close + 1).startsWith(u':'))
            portText = text.mid(close + 2);
    } else if (text.count(u':') == 1) {
        target.host = text.section(u':', 0, 0);
        portText = text.section(u':', 1);
    } else {
        target.host = text;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        target.port = portText.toInt(&ok);
        if (!ok || target.port < 1 || target.port > 65535)
            target.problem = QStringLiteral("%1 is not a port number (1 to 65535)").arg(portText);
    }
    if (target.host.isEmpty())
        target.host = QStringLiteral("localhost"); // as an empty server box
    return target;
}

enum class Failure {
    None,
    NoTls,
    NameMismatch,
    CaFailure,
    NoRootCert,
    NoChannelBinding,
    NoPassword,
    PasswordRefused,
    Other,
};

Failure classify(const QString &message)
{
    if (message.isEmpty())
        return Failure::None;
    if (message.contains(QLatin1String("does not support SSL")))
        return Failure::NoTls;
    if (message.contains(QLatin1String("does not match host name")))
        return Failure::NameMismatch;
    if (message.contains(QLatin1String("certificate verify failed")))
        return Failure::CaFailure;
    if (message.contains(QLatin1String("root certificate file")))
        return Failure::NoRootCert;
    if (message.contains(QLatin1String("channel binding")))
        return Failure::NoChannelBinding;
    if (message.contains(QLatin1String("no password supplied")))
        return Failure::NoPassword;
    if (message.contains(QLatin1String("password authentication failed")))
        return Failure::PasswordRefused;
    return Failure::Other;
}

// Whether the failure came once TLS and the certificate's check were behind it.
bool afterCertificate(Failure failure)
{
    return failure == Failure::NoChannelBinding || failure == Failure::NoPassword || failure == Failure::PasswordRefused;
}

// One connection as the Service account to the management database, as a sign-on makes it.
struct Attempt {
    bool connected = false;
    QString message; // libpq's, when it failed
    Failure failure = Failure::None;
    bool tls = false;
    QString protocol;
    QString cipher;
    int serverVersion = 0;
    PeerCertificate certificate;
};

void configure(db::PgConnection &connection, const Target &target, const config::DeploymentSettings &settings,
               const db::ConnectionSecurity &security)
{
    connection.setServer(target.host);
    connection.setPort(target.port);
    connection.setDatabase(QLatin1String(config::ManagementDatabase));
    connection.setUsername(QLatin1String(config::ServiceAccount));
    connection.setConnectTimeout(settings.connectTimeoutSeconds);
    connection.setReplyTimeout(settings.replyTimeoutSeconds);
    connection.setSecurity(security);
}

Attempt attempt(db::PgConnection &connection)
{
    Attempt result;
    try {
        connection.Open();
    } catch (const std::exception &error) {
        const auto *dbError = dynamic_cast<const db::DbError *>(&error);
        result.message = dbError ? dbError->message() : QString::fromUtf8(error.what());
        result.failure = classify(result.message);
        if (result.failure == Failure::None)
            result.failure = Failure::Other;
        return result;
    }
    result.connected = true;
    const db::LibPq &pq = db::pq();
    PGconn *link = connection.handle();
    result.tls = pq.PQsslInUse(link) == 1;
    if (result.tls) {
        result.protocol = QString::fromUtf8(pq.PQsslAttribute(link, "protocol"));
        result.cipher = QString::fromUtf8(pq.PQsslAttribute(link, "cipher"));
        result.certificate = peerCertificate(pq.PQsslStruct(link, "OpenSSL"));
    }
    result.serverVersion = pq.PQserverVersion(link);
    return result;
}

QString versionText(int version)
{
    if (version >= 100000)
        return QStringLiteral("%1.%2").arg(version / 10000).arg(version % 10000);
    return QStringLiteral("%1.%2.%3").arg(version / 10000).arg(version / 100 % 100).arg(version % 100);
}

QString certificateText(const PeerCertificate &certificate)
{
    if (!certificate.read)
        return QStringLiteral("its subject could not be read (%1)").arg(certificate.why);
    QString text = QStringLiteral("subject %1").arg(certificate.subject.isEmpty() ? QStringLiteral("(empty)")
                                                                                  : certificate.subject);
    if (!certificate.names.isEmpty())
        text += QStringLiteral(", made for %1").arg(certificate.names.join(QStringLiteral(", ")));
    return text;
}

struct ServerOutcome {
    bool reached = false;       // the management connection of a sign-on works
    std::optional<Target> target;
};

// The password file for the server (or for any server when there is none).
void checkPasswordFile(CheckReport &report, const std::optional<Target> &target)
{
    const QString actual = PasswordFile::defaultPath();
    const QString path = shownPath(actual);
    const QString where = PasswordFile::pathFromEnvironment() ? QStringLiteral("named by PGPASSFILE")
                                                              : QStringLiteral("libpq's default place");
    const PasswordFile file(actual);
    if (!file.exists()) {
        report.error(PassFile, QStringLiteral("%1 (%2) does not exist: the Service account %3 has no password, and "
                                              "every sign-on fails")
                                   .arg(path, where, QLatin1String(config::ServiceAccount)));
        return;
    }
    if (!file.isPlainFile()) {
        report.error(PassFile, QStringLiteral("%1 (%2) is not a plain file: libpq ignores it").arg(path, where));
        return;
    }
    if (file.looseForLibpq()) {
        report.error(PassFile, QStringLiteral("%1 (%2) has mode %3: its group or others may read it, so libpq ignores "
                                              "it (chmod 600 %1)")
                                   .arg(path, where, file.permissions()));
    } else if (!file.readable()) {
        report.error(PassFile, QStringLiteral("%1 (%2) cannot be read by this user").arg(path, where));
        return;
    } else {
#ifdef _WIN32
        // libpq does not look at who may read the file here, and neither does the check.
        report.ok(PassFile, QStringLiteral("%1 (%2) can be read (who else may read it is not checked on Windows)")
                                .arg(path, where));
#else
        report.ok(PassFile, QStringLiteral("%1 (%2)%3, readable by its owner only")
                                .arg(path, where,
                                     file.permissions().isEmpty() ? QString()
                                                                  : QStringLiteral(", mode ") + file.permissions()));
#endif
    }
    if (!qEnvironmentVariable("PGPASSWORD").isEmpty())
        report.warning(PassFile, QStringLiteral("PGPASSWORD is set (its value is not shown): libpq sends it for the "
                                                "Service account instead of the password file's; unset it"));
    const QString host = target ? target->host : QStringLiteral("*");
    const QString port = target ? QString::number(target->port) : QStringLiteral("*");
    const QString user = QLatin1String(config::ServiceAccount);
    const QString on = target ? QStringLiteral("%1:%2").arg(host, port) : QStringLiteral("any server");
    // Where libpq ignores the file, its lines say what it would find once the mode is right.
    const QString once = file.looseForLibpq() ? QStringLiteral(" (once libpq reads the file)") : QString();
    const auto emptyPassword = [&](int line, const QString &what) {
        report.error(PassFile, QStringLiteral("line %1, the first for user %2 and %3 on %4, has an empty password: "
                                              "libpq then sends none")
                                   .arg(QString::number(line), user, what, on));
    };
    const auto management = file.matchingLine(host, port, QLatin1String(config::ManagementDatabase), user);
    const auto anyDatabase = file.anyDatabaseLine(host, port, user);
    // A line with an empty password is reported once, as an error, and not as a line that
    // serves (libpq then sends no password).
    if (management && file.passwordEmpty(*management))
        emptyPassword(*management, QLatin1String(config::ManagementDatabase));
    else if (const auto line = management)
        report.ok(PassFile, QStringLiteral("line %1 holds the password of %2 for %3 on %4%5")
                                .arg(QString::number(*line), user, QLatin1String(config::ManagementDatabase), on, once));
    else
        report.error(PassFile, QStringLiteral("no line for user %1 and database %2 on %3: the server step cannot "
                                              "connect (a line host:port:%2:%1:password)")
                                   .arg(user, QLatin1String(config::ManagementDatabase), on));
    if (anyDatabase && file.passwordEmpty(*anyDatabase)) {
        if (anyDatabase != management)
            emptyPassword(*anyDatabase, QStringLiteral("any database"));
    } else if (const auto line = anyDatabase)
        report.ok(PassFile, QStringLiteral("line %1 holds the password of %2 for the company databases (any database) "
                                           "on %3%4")
                                .arg(QString::number(*line), user, on, once));
    else
        report.error(PassFile, QStringLiteral("no line for user %1 and any database (*) on %2: the operator step "
                                              "cannot connect to a company database that has no line of its own")
                                   .arg(user, on));
}

ServerOutcome checkServer(CheckReport &report, const CheckOptions &options, const config::DeploymentSettings &settings,
                          const SecurityInForce &inForce, signon::SignOnSession &session)
{
    ServerOutcome outcome;
    const Target target = targetOf(options, settings);
    if (!target.problem.isEmpty()) {
        report.error(Server, target.problem);
        return outcome;
    }
    outcome.target = target;
    const QString name = QStringLiteral("%1:%2").arg(target.host, QString::number(target.port));
    const QString chosen = options.server.isEmpty() ? QStringLiteral("the first preset")
                                                    : QStringLiteral("given on the command line");
    // The name's addresses, as the connection looks them up.
    const std::string host = target.host.toStdString();
    if (platform::isNumericAddress(host)) {
        report.ok(Server, QStringLiteral("%1 (%2) is an address: nothing to look up").arg(name, chosen));
    } else {
        const platform::HostLookupResult found = platform::lookupHost(host, settings.connectTimeoutSeconds * 1000);
        if (found.status != platform::HostLookupResult::Status::Found) {
            report.error(Server, QStringLiteral("%1 (%2): the name does not resolve (%3)")
                                     .arg(name, chosen,
                                          found.status == platform::HostLookupResult::Status::TimedOut
                                              ? QStringLiteral("no answer within %1 s").arg(settings.connectTimeoutSeconds)
                                              : QString::fromStdString(found.error)));
            return outcome;
        }
        QStringList addresses;
        for (const std::string &address : found.addresses)
            addresses << QString::fromStdString(address);
        addresses.removeDuplicates();
        report.ok(Server, QStringLiteral("%1 (%2) resolves to %3").arg(name, chosen, addresses.join(QStringLiteral(", "))));
    }
    if (!inForce.usable)
        return outcome;

    // 1. The management connection exactly as the server step makes it.
    configure(session.con_KEZ, target, settings, inForce.security);
    const Attempt signOn = attempt(session.con_KEZ);
    const QString as = QStringLiteral("as %1 to %2").arg(QLatin1String(config::ServiceAccount),
                                                         QLatin1String(config::ManagementDatabase));
    if (signOn.connected) {
        outcome.reached = true;
        report.ok(Server, QStringLiteral("connected %1 with the password file and the security in force").arg(as));
    } else {
        report.error(Server, QStringLiteral("the connection %1 fails, so every sign-on fails: %2").arg(as, signOn.message));
    }

    // Where the server was not reached at all (refused, no answer), the tries below would
    // only wait out the same time again.
    const bool reachable = signOn.connected || signOn.failure != Failure::Other;

    // 2. The certificate, checked as verify-full would (stricter than the settings, so the
    //    password goes nowhere the settings would not send it).
    Attempt verified = signOn;
    if (reachable && inForce.sslMode != QLatin1String("verify-full")) {
        db::PgConnection strict(QStringLiteral("check_certificate"));
        db::ConnectionSecurity security = inForce.security;
        security.sslMode = QStringLiteral("verify-full");
        configure(strict, target, settings, security);
        verified = attempt(strict);
    }
    // 3. Channel binding, asked for outright (stricter again).
    Attempt bound = signOn;
    if (reachable && inForce.channelBinding != QLatin1String("require")) {
        db::PgConnection binding(QStringLiteral("check_channel_binding"));
        db::ConnectionSecurity security = inForce.security;
        security.channelBinding = QStringLiteral("require");
        configure(binding, target, settings, security);
        bound = attempt(binding);
    }
    // TLS in use, from the first of the tries that connected.
    const Attempt *connectedOne = signOn.connected ? &signOn
                             : verified.connected ? &verified
                             : bound.connected ? &bound
                                               : nullptr;
    if (connectedOne && connectedOne->tls) {
        report.ok(Server, QStringLiteral("TLS in use: %1, %2").arg(connectedOne->protocol, connectedOne->cipher));
    } else if (connectedOne) {
        report.error(Server, QStringLiteral("no TLS on the connection: everything, passwords included, travels readable"));
    } else if (signOn.failure == Failure::NoTls || verified.failure == Failure::NoTls) {
        report.error(Server, QStringLiteral("the server does not offer TLS (%1)")
                                 .arg(signOn.failure == Failure::NoTls ? signOn.message : verified.message));
    } else {
        report.warning(Server, QStringLiteral("TLS not checked: no connection got that far"));
    }

    // The certificate.
    const QString root = inForce.rootCert;
    if (verified.connected || afterCertificate(verified.failure)) {
        const Attempt &shownFrom = verified.connected ? verified : (connectedOne ? *connectedOne : verified);
        report.ok(Server, QStringLiteral("certificate matches the name %1 and is signed by the authority in %2%3")
                              .arg(target.host, root,
                                   shownFrom.certificate.read || shownFrom.connected
                                       ? QStringLiteral("; ") + certificateText(shownFrom.certificate)
                                       : QString()));
    } else if (verified.failure == Failure::NameMismatch) {
        // libpq's message names what the certificate was made for. The check does not connect
        // again with a weaker check of the certificate to read more of it: that would send
        // the Service account's proof to a server the settings would not send it to.
        report.error(Server, QStringLiteral("certificate is not made for the name %1 (%2)").arg(target.host, verified.message));
    } else if (verified.failure == Failure::CaFailure) {
        report.error(Server, QStringLiteral("certificate is not signed by the authority in %1 (%2)").arg(root, verified.message));
    } else if (verified.failure == Failure::NoRootCert) {
        report.error(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
    } else if (verified.failure == Failure::NoTls) {
        report.error(Server, QStringLiteral("certificate: none, the server offers no TLS"));
    } else {
        report.error(Server, QStringLiteral("certificate not checked: %1").arg(verified.message));
    }

    // SCRAM with channel binding.
    if (bound.connected) {
        report.ok(Server, QStringLiteral("SCRAM with channel binding offered (a login with channel_binding=require "
                                         "succeeds)"));
    } else if (bound.failure == Failure::NoChannelBinding) {
        report.error(Server, QStringLiteral("SCRAM with channel binding not offered: %1").arg(bound.message));
    } else {
        report.warning(Server, QStringLiteral("channel binding not checked: %1").arg(bound.message));
    }

    // The server's version.
    if (connectedOne && connectedOne->serverVersion > 0)
        report.ok(Server, QStringLiteral("PostgreSQL %1").arg(versionText(connectedOne->serverVersion)));
    else
        report.warning(Server, QStringLiteral("server version not read: no connection succeeded"));
    return outcome;
}

// ----- the management database ---------------------------------------------------------

void checkCompanies(CheckReport &report, const CheckOptions &options, const ServerOutcome &server,
                    signon::SignOnSession &session)
{
    if (options.user.isEmpty()) {
        report.ok(Management, QStringLiteral("company list skipped (give --user NAME to see a user's companies)"));
        return;
    }
    if (!server.reached) {
        report.error(Management, QStringLiteral("company list for %1 not run: the management connection fails")
                                     .arg(options.user));
        return;
    }
    db::PgQuery &list = *session.dsSchemaName;
    try {
        list.ParamByName(QStringLiteral("utiliz")).setValue(options.user);
        list.Open();
    } catch (const std::exception &error) {
        const auto *dbError = dynamic_cast<const db::DbError *>(&error);
        report.error(Management, QStringLiteral("the company list for %1 fails: %2")
                                     .arg(options.user, dbError ? dbError->message() : QString::fromUtf8(error.what())));
        return;
    }
    const int firma = list.fieldIndex(QStringLiteral("firma"));
    const int schema = list.fieldIndex(QStringLiteral("schema_name"));
    QStringList companies;
    for (int row = 0; row < list.recordCount(); ++row)
        companies << QStringLiteral("%1 (%2)").arg(list.valueAt(row, firma).value_or(QString()),
                                                    list.valueAt(row, schema).value_or(QString()));
    if (companies.isEmpty())
        report.warning(Management, QStringLiteral("the company list for %1 is empty: that user can choose no company")
                                       .arg(options.user));
    else
        report.ok(Management, QStringLiteral("the company list for %1 holds %2: %3")
                                  .arg(options.user, QString::number(companies.size()), companies.join(QStringLiteral(", "))));
    list.Close();
}

// ----- the rate feed -------------------------------------------------------------------

// libcurl's proxy for an https address, from the same variables in the same order.
Source proxyInForce()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return {value, QLatin1String(name)};
    }
    return {};
}

// Whether libcurl's no_proxy list names the host (a name, a domain it ends in, or "*").
std::optional<QString> noProxyMatch(const QString &host)
{
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty())
            continue;
        for (QString entry : value.split(u',', Qt::SkipEmptyParts)) {
            entry = entry.trimmed();
            if (entry == QLatin1String("*"))
                return QStringLiteral("%1=*").arg(QLatin1String(name));
            if (entry.startsWith(u'.'))
                entry.remove(0, 1);
            if (host.compare(entry, Qt::CaseInsensitive) == 0
                || host.endsWith(u'.' + entry, Qt::CaseInsensitive))
                return QStringLiteral("%1 names %2").arg(QLatin1String(name), entry);
        }
        return std::nullopt; // libcurl reads the first of the two that is set
    }
    return std::nullopt;
}

void checkFeed(CheckReport &report, const config::DeploymentSettings &settings)
{
    const QString address = settings.feedAddress();
    if (address.isEmpty()) {
        report.warning(Feed, QStringLiteral("no feed host in the settings file: no exchange rates are passed on at "
                                            "sign-on"));
        return;
    }
    report.ok(Feed, QStringLiteral("address %1").arg(address));
    const QString host = QUrl(address).host();
    const Source proxy = proxyInForce();
    if (proxy.value.isEmpty())
        report.ok(Feed, QStringLiteral("no proxy: the feed is reached directly"));
    else if (const auto excluded = noProxyMatch(host))
        report.ok(Feed, QStringLiteral("no proxy for %1 (%2), although %3 is set").arg(host, *excluded, proxy.from));
    else
    {
        // Only the host and port: the variable may hold a user name and password.
        const QString proxyHost = rates::proxyHostAndPort(proxy.value);
        report.ok(Feed, QStringLiteral("through the proxy %1 (from %2)")
                            .arg(proxyHost.isEmpty() ? QStringLiteral("set (not shown)") : proxyHost, proxy.from));
    }
    if (!settings.feedCaFile.isEmpty()) {
        if (QFile(settings.feedCaFile).open(QIODevice::ReadOnly))
            report.ok(Feed, QStringLiteral("the extra trusted certificate %1 can be read").arg(settings.feedCaFile));
        else
            report.error(Feed, QStringLiteral("the extra trusted certificate %1 cannot be read").arg(settings.feedCaFile));
    }

    rates::FetchOptions options;
    options.caFile = settings.feedCaFile;
    options.connectTimeoutSeconds = settings.feedConnectTimeoutSeconds;
    options.transferTimeoutSeconds = settings.feedTransferTimeoutSeconds;
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    try {
        body = rates::fetchFeed(address, options);
    } catch (const std::exception &error) {
        report.error(Feed, QStringLiteral("%1 (after %2 s; connect time-out %3 s, transfer time-out %4 s)")
                               .arg(QString::fromUtf8(error.what()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                                    QString::number(options.connectTimeoutSeconds),
                                    QString::number(options.transferTimeoutSeconds)));
        return;
    }
    report.ok(Feed, QStringLiteral("fetched over HTTPS with the certificate and its name verified: %1 bytes in %2 s, "
                                   "within the time-outs (connect %3 s, transfer %4 s) and the size limit (%5 bytes)")
                        .arg(QString::number(body.size()), QString::number(clock.elapsed() / 1000.0, 'f', 1),
                             QString::number(options.connectTimeoutSeconds),
                             QString::number(options.transferTimeoutSeconds), QString::number(options.maxBytes)));
    rates::XmlDocument document([](const QString &) { return QByteArray(); });
    try {
        document.loadFromBytes(body);
    } catch (const std::exception &error) {
        report.error(Feed, QStringLiteral("the document cannot be read: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    const QString date = document.publishingDate();
    if (date.isEmpty())
        report.warning(Feed, QStringLiteral("the document names no date (no PublishingDate, no Cube date): is it the "
                                            "rate document?"));
    else
        report.ok(Feed, QStringLiteral("the document is dated %1").arg(date));
}

} // namespace

CheckReport runCheck(const CheckOptions &options)
{
    CheckReport report;
    const config::DeploymentSettings settings = checkSettings(report);
    const SecurityInForce inForce = checkSecurity(report, settings);
    signon::SignOnSession session(settings);
    // The server is looked at first: the password file's lines are matched for it.
    const ServerOutcome server = checkServer(report, options, settings, inForce, session);
    // Without a usable server (a bad port, say) the file's lines are matched for any server.
    checkPasswordFile(report, server.target);
    checkCompanies(report, options, server, session);
    session.con_KEZ.Close();
    checkFeed(report, settings);
    return report;
}

} // namespace diagnostics
