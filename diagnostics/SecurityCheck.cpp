#include "diagnostics/SecurityCheck.h"

#include "db/LibPq.h"
#include "db/PgHandles.h"
#include "diagnostics/CheckText.h"
#include "diagnostics/PasswordFile.h"
#include "diagnostics/TlsPeer.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace diagnostics {

namespace {

using topic::Security;

// libpq's own values for the options the program leaves to it, read from libpq itself
// (PQconndefaults: its service file, its environment, then what it was built with).
class LibpqDefaults {
public:
    LibpqDefaults()
        : options_(db::pq().PQconndefaults(), [](PQconninfoOption *options) { db::pq().PQconninfoFree(options); })
    {
        if (!options_)
            throw std::runtime_error("libpq gave no connection defaults (out of memory)");
    }

    // Where a sign-on's value comes from, and the value: the machine policy's or the settings
    // file's when they give one (the program passes it, which nothing of libpq's overrides),
    // else libpq's.
    Source valueOf(const QString &keyword, const QString &fromSettings, const config::DeploymentSettings &settings) const
    {
        if (!fromSettings.isEmpty()) {
            const config::SettingOrigin origin = settings.origins.value(QStringLiteral("database/") + keyword);
            if (origin.from == config::SettingOrigin::From::Policy)
                return {fromSettings, QStringLiteral("the machine policy, %1").arg(origin.where)};
            return {fromSettings, QStringLiteral("the settings file")};
        }
        const PQconninfoOption *option = find(keyword);
        if (!option || !option->val)
            return {};
        const QString value = QString::fromUtf8(option->val);
        // What libpq would have without a service: its variable (set, even to nothing, counts),
        // then its older PGREQUIRESSL for sslmode, then its built-in value.
        const char *variable = option->envvar ? std::getenv(option->envvar) : nullptr;
        const bool requireSsl = keyword == QLatin1String("sslmode") && !variable && std::getenv("PGREQUIRESSL")
                                && std::getenv("PGREQUIRESSL")[0] == '1';
        const QString withoutService = variable ? QString::fromUtf8(variable)
                                       : requireSsl ? QStringLiteral("require")
                                                    : QString::fromUtf8(option->compiled ? option->compiled : "");
        const QString service = serviceName();
        if (!service.isEmpty() && value != withoutService)
            return {value, QStringLiteral("the service %1 of PGSERVICE, in libpq's service file").arg(shown(service))};
        if (variable)
            return {value, QStringLiteral("libpq's environment, %1").arg(QLatin1String(option->envvar))};
        if (requireSsl)
            return {value, QStringLiteral("libpq's environment, PGREQUIRESSL=1")};
        return {value, QStringLiteral("libpq's default")};
    }

    QString serviceName() const
    {
        const PQconninfoOption *option = find(QStringLiteral("service"));
        return option && option->val ? QString::fromUtf8(option->val) : QString();
    }

private:
    const PQconninfoOption *find(const QString &keyword) const
    {
        for (const PQconninfoOption *option = options_.get(); option->keyword; ++option) {
            if (keyword == QLatin1String(option->keyword))
                return option;
        }
        return nullptr;
    }

    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption *)> options_;
};

// libpq's own root certificate file when none is named.
QString defaultRootCert()
{
    return PasswordFile::libpqUserFile(QStringLiteral("postgresql/root.crt"), QStringLiteral(".postgresql/root.crt"));
}

// What libpq says of a connection with the sign-on's security on the given port, towards
// 127.0.0.1; nothing when libpq took it as a connection to start.
std::optional<QString> probeMessage(const db::ConnectionSecurity &security, const char *port)
{
    std::vector<const char *> keys{"hostaddr", "host", "port"};
    std::vector<const char *> values{"127.0.0.1", "127.0.0.1", port};
    const QByteArray mode = security.sslMode.toUtf8();
    const QByteArray binding = security.channelBinding.toUtf8();
    const QByteArray root = security.sslRootCert.toUtf8();
    // Kerberos encryption as every connection has it; a value libpq does not know has a line
    // of its own. A libpq built without GSSAPI (the Windows one) refuses "require".
    const bool knownGssMode = security.gssEncMode.isEmpty()
                              || std::find(config::GssEncModes.begin(), config::GssEncModes.end(), security.gssEncMode)
                                     != config::GssEncModes.end();
    const QByteArray gssMode = knownGssMode && !security.gssEncMode.isEmpty() ? security.gssEncMode.toUtf8()
                                                                              : QByteArrayLiteral("disable");
    for (const auto &[key, value] : {std::pair{"sslmode", &mode}, std::pair{"channel_binding", &binding},
                                     std::pair{"sslrootcert", &root}, std::pair{"gssencmode", &gssMode}}) {
        if (!value->isEmpty()) {
            keys.push_back(key);
            values.push_back(value->constData());
        }
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    const db::LibPq &pq = db::pq();
    const db::PgConnPtr probe(pq.PQconnectStartParams(keys.data(), values.data(), 0));
    if (!probe)
        return QStringLiteral("out of memory");
    if (pq.PQstatus(probe.get()) != CONNECTION_BAD)
        return std::nullopt;
    return QString::fromUtf8(pq.PQerrorMessage(probe.get())).trimmed();
}

// What libpq says of a connection with the sign-on's security before it goes anywhere.
// libpq reads its service file and environment and checks every value before it looks at
// the port, and it refuses a port outside 1 to 65535 before it opens a socket. So two
// connections started on two such ports go nowhere: where both fail with the same message,
// that message is one libpq gives every connection; where they differ, only the ports were
// refused. libpq's messages are in the user's language, so their words are not read.
// Nothing when there is no such refusal.
std::optional<QString> refusalBeforeConnecting(const db::ConnectionSecurity &security)
{
    const std::optional<QString> low = probeMessage(security, "0");
    if (!low)
        return std::nullopt;
    const std::optional<QString> high = probeMessage(security, "65536");
    if (!high || *high != *low)
        return std::nullopt;
    return low;
}

// A value as the report names it: an empty one as "" (libpq takes it, and refuses it).
QString valueText(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("\"\"") : value;
}

} // namespace

SecurityInForce checkSecurity(CheckReport &report, const config::DeploymentSettings &settings)
{
    SecurityInForce inForce;
    inForce.security = {settings.sslMode, settings.channelBinding, settings.sslRootCert, settings.gssEncMode};
    Source mode, binding, root;
    try {
        const LibpqDefaults defaults;
        mode = defaults.valueOf(QStringLiteral("sslmode"), settings.sslMode, settings);
        binding = defaults.valueOf(QStringLiteral("channel_binding"), settings.channelBinding, settings);
        root = defaults.valueOf(QStringLiteral("sslrootcert"), settings.sslRootCert, settings);
    } catch (const std::exception &error) {
        inForce.refusal =
            report.error(Security, QStringLiteral("libpq cannot be loaded: %1").arg(QString::fromUtf8(error.what())));
        inForce.usable = false;
        return inForce;
    }
    inForce.sslMode = mode.value;
    inForce.channelBinding = binding.value;

    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    const QString modeText = QStringLiteral("sslmode %1 (from %2)").arg(valueText(mode.value), mode.from);
    if (!modes.contains(mode.value))
        inForce.refusal = report.error(Security, modeText + QStringLiteral(": libpq knows no such mode and refuses every "
                                                                           "connection"));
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
    const QString bindingText = QStringLiteral("channel_binding %1 (from %2)").arg(valueText(binding.value), binding.from);
    if (!bindings.contains(binding.value)) {
        const qsizetype line = report.error(Security, bindingText + QStringLiteral(": libpq knows no such value and "
                                                                                   "refuses every connection"));
        if (!inForce.refusal)
            inForce.refusal = line;
    } else if (binding.value == QLatin1String("require")) {
        report.ok(Security, bindingText + QStringLiteral(": passwords are proven only with SCRAM bound to the TLS link"));
    } else {
        report.warning(Security, bindingText + QStringLiteral(": a server, or whatever answers on a mistyped name, can "
                                                              "ask for the password in clear text or as an MD5 digest "
                                                              "and get it; use require"));
    }

    // Only where the values above are ones libpq knows: else that line says it already.
    if (!inForce.refusal) {
        if (const auto refused = refusalBeforeConnecting(inForce.security))
            inForce.refusal = report.error(Security, QStringLiteral("libpq refuses every connection before it starts: %1")
                                                         .arg(*refused));
    }

    // libpq takes an empty sslrootcert for none and reads its own file.
    const bool verifies = mode.value.startsWith(QLatin1String("verify-"));
    inForce.rootCert = root.value.isEmpty() ? defaultRootCert() : root.value;
    const QString rootText = root.value.isEmpty()
                                 ? QStringLiteral("sslrootcert not set: libpq reads %1").arg(shownPath(inForce.rootCert))
                                 : QStringLiteral("sslrootcert %1 (from %2)").arg(root.value, root.from);
    const QFileInfo rootFile(inForce.rootCert);
    // The file is loaded as libpq loads it: one that opens but holds no PEM certificate (a
    // DER file, an empty file) is of no more use to libpq than one that cannot be read.
    std::optional<QString> unusable;
    if (!inForce.rootCert.isEmpty() && rootFile.exists()) {
        if (!rootFile.isFile() || !QFile(inForce.rootCert).open(QIODevice::ReadOnly))
            unusable = QStringLiteral("cannot be read");
        else if (const auto problem = rootCertificateProblem(inForce.rootCert))
            unusable = QStringLiteral("cannot be loaded (%1)").arg(*problem);
    }
    const QString missing = unusable ? *unusable : QStringLiteral("does not exist");
    const bool present = rootFile.exists() && !inForce.rootCert.isEmpty();
    // A file that is there but cannot be loaded stops libpq's TLS under every mode that
    // tries TLS; one that is not there matters only where the authority is checked.
    const bool tlsRequired = verifies || mode.value == QLatin1String("require");
    const bool tlsTried = tlsRequired || mode.value == QLatin1String("prefer") || mode.value == QLatin1String("allow");
    if (present && !unusable) {
        report.ok(Security, rootText + QStringLiteral(", which OpenSSL loads as libpq does"));
    } else if (verifies || (present && tlsRequired)) {
        const qsizetype line = report.error(Security, rootText + QStringLiteral(", which %1: with sslmode %2 libpq "
                                                                                "refuses every connection")
                                                                     .arg(missing, mode.value));
        if (!inForce.refusal)
            inForce.refusal = line;
    } else if (present && tlsTried) {
        report.warning(Security, rootText + QStringLiteral(", which %1: with sslmode %2 libpq gives up TLS and connects "
                                                           "without it where the server lets it")
                                            .arg(missing, mode.value));
    } else if (!root.value.isEmpty()) {
        // Named on purpose but of no use: a typo, or a file this user may not read.
        report.warning(Security, rootText + QStringLiteral(", which %1 (the authority is not checked)").arg(missing));
    } else {
        report.ok(Security, rootText + QStringLiteral(", which %1 (the authority is not checked)").arg(missing));
    }
    inForce.rootCertUsable = present && !unusable;

    // Kerberos encryption: off unless the settings allow it; libpq's PGGSSENCMODE never counts.
    inForce.gssEncMode = settings.gssEncMode.isEmpty() ? QStringLiteral("disable") : settings.gssEncMode;
    const QString gssText = settings.gssEncMode.isEmpty()
                                ? QStringLiteral("gssencmode not set (so disable)")
                                : QStringLiteral("gssencmode %1 (from the settings file)").arg(settings.gssEncMode);
    if (inForce.gssEncMode == QLatin1String("disable")) {
        report.ok(Security, gssText + QStringLiteral(": links are never Kerberos-encrypted, so TLS and sslmode's "
                                                     "certificate check protect each of them"));
    } else if (inForce.gssEncMode == QLatin1String("prefer")) {
        report.warning(Security, gssText + QStringLiteral(": where the server offers Kerberos encryption it takes the "
                                                          "place of TLS, no certificate is checked (Kerberos proves "
                                                          "the server instead) and no password can be bound to the "
                                                          "link"));
    } else if (inForce.gssEncMode == QLatin1String("require")) {
        report.warning(Security, gssText + QStringLiteral(": every link is Kerberos-encrypted and none is TLS, so no "
                                                          "certificate is checked (Kerberos proves the server "
                                                          "instead) and no password can be bound to the link"));
    } else {
        const qsizetype line = report.error(Security, gssText + QStringLiteral(": libpq knows no such value and "
                                                                               "refuses every connection"));
        if (!inForce.refusal)
            inForce.refusal = line;
    }
    return inForce;
}

} // namespace diagnostics
