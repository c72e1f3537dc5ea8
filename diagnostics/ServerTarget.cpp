#include "diagnostics/ServerTarget.h"

#include "platform/HostLookup.h"

namespace diagnostics {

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
    // A port given with a list follows its last host and stands for all of them, as the port
    // box does. A colon or a bracket anywhere else in a list is the list's own: it stays in
    // the host, where the connection's rule for lists judges it (db::serverHosts).
    const qsizetype lastComma = text.lastIndexOf(u',');
    QString portText;
    if (text.startsWith(u'[') && lastComma < 0) {
        const qsizetype close = text.indexOf(u']');
        target.host = text.mid(1, close - 1);
        if (close > 0 && text.mid(close + 1).startsWith(u':'))
            portText = text.mid(close + 2);
    } else if (text.count(u':') == 1 && text.indexOf(u':') > lastComma) {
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

HostForm hostForm(const QString &host)
{
    if (host.contains(u','))
        return HostForm::List;
    if (host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@'))
        return HostForm::ForLibpq;
    if (platform::isNumericAddress(host.toStdString()))
        return HostForm::Address;
    return HostForm::Name;
}

QString passwordFileHost(const Target &target)
{
    if (hostForm(target.host) == HostForm::List)
        return target.host.section(u',', 0, 0).trimmed();
    return target.host;
}

} // namespace diagnostics
