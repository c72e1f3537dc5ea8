#include "diagnostics/SecurityCheck.h"

#include "db/LibPq.h"
#include "diagnostics/CheckText.h"
#include "platform/LibpqFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace diagnostics {

namespace {

using topic::Security;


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

} // namespace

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

    // Kerberos encryption: off unless the settings allow it; libpq's PGGSSENCMODE never counts.
    inForce.gssEncMode = settings.gssEncMode.isEmpty() ? QStringLiteral("disable") : settings.gssEncMode;
    const QString gssText = settings.gssEncMode.isEmpty()
                                ? QStringLiteral("gssencmode not set (so disable)")
                                : QStringLiteral("gssencmode %1 (from the settings file)").arg(settings.gssEncMode);
    if (inForce.gssEncMode == QLatin1String("disable"))
        report.ok(Security, gssText + QStringLiteral(": links are never Kerberos-encrypted, so TLS and sslmode's "
                                                     "certificate check protect each of them"));
    else if (inForce.gssEncMode == QLatin1String("prefer"))
        report.warning(Security, gssText + QStringLiteral(": where the server offers Kerberos encryption it takes the "
                                                          "place of TLS, no certificate is checked (Kerberos proves "
                                                          "the server instead) and no password can be bound to the "
                                                          "link"));
    else if (inForce.gssEncMode == QLatin1String("require"))
        report.warning(Security, gssText + QStringLiteral(": every link is Kerberos-encrypted and none is TLS, so no "
                                                          "certificate is checked (Kerberos proves the server "
                                                          "instead) and no password can be bound to the link"));
    else
        report.error(Security, gssText + QStringLiteral(": libpq knows no such value and refuses every connection"));
    return inForce;
}

} // namespace diagnostics
