#include "config/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <limits>

namespace config {

namespace {

// A time-out in whole seconds above 0, at most the given number of seconds.
int readSeconds(const QSettings &ini, const QString &key, int fallback, int most = std::numeric_limits<int>::max())
{
    const QVariant raw = ini.value(key);
    if (!raw.isValid() || raw.toString().trimmed().isEmpty())
        return fallback;
    bool ok = false;
    const int value = raw.toString().trimmed().toInt(&ok);
    if (!ok || value <= 0)
        throw SettingsError(QStringLiteral("%1: the value of %2 must be a whole number of seconds above 0, not '%3'")
                                .arg(ini.fileName(), key, raw.toString())
                                .toStdString());
    if (value > most)
        throw SettingsError(QStringLiteral("%1: the value of %2 must be at most %3 seconds, not '%4'")
                                .arg(ini.fileName(), key, QString::number(most), raw.toString())
                                .toStdString());
    return value;
}

// The server counts a statement's time-out in milliseconds, in a 32-bit number.
constexpr int MostServerSeconds = std::numeric_limits<int>::max() / 1000 - 10;

} // namespace

QString DeploymentSettings::locateFile()
{
    const QString fromEnvironment = qEnvironmentVariable(ConfigFileVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QSettings probe(QSettings::IniFormat, scope, QStringLiteral("ZAV_KEZ"), QStringLiteral("ZAV_KEZ"));
        if (QFileInfo(probe.fileName()).isFile())
            return probe.fileName();
    }
    return {};
}

DeploymentSettings DeploymentSettings::load()
{
    const QString path = locateFile();
    if (path.isEmpty())
        return {};
    return loadFrom(path);
}

DeploymentSettings DeploymentSettings::loadFrom(const QString &iniPath)
{
    DeploymentSettings settings;
    if (!QFileInfo(iniPath).isFile())
        return settings;

    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() == QSettings::FormatError)
        throw SettingsError(QStringLiteral("%1: the settings file is not a valid INI file").arg(iniPath).toStdString());

    for (int i = 1; i <= MaxServerPresets; ++i) {
        const QString preset = ini.value(QStringLiteral("servers/preset%1").arg(i)).toString().trimmed();
        if (!preset.isEmpty())
            settings.serverPresets << preset;
    }
    settings.feedHost = ini.value(QStringLiteral("feed/host")).toString().trimmed();
    settings.feedCaFile = ini.value(QStringLiteral("feed/ca_file")).toString().trimmed();
    settings.feedConnectTimeoutSeconds =
        readSeconds(ini, QStringLiteral("feed/connect_timeout"), settings.feedConnectTimeoutSeconds);
    settings.feedTransferTimeoutSeconds =
        readSeconds(ini, QStringLiteral("feed/transfer_timeout"), settings.feedTransferTimeoutSeconds);
    settings.sslMode = ini.value(QStringLiteral("database/sslmode")).toString().trimmed();
    settings.channelBinding = ini.value(QStringLiteral("database/channel_binding")).toString().trimmed();
    settings.sslRootCert = ini.value(QStringLiteral("database/sslrootcert")).toString().trimmed();
    settings.connectTimeoutSeconds =
        readSeconds(ini, QStringLiteral("database/connect_timeout"), settings.connectTimeoutSeconds, MostServerSeconds);
    settings.replyTimeoutSeconds =
        readSeconds(ini, QStringLiteral("database/reply_timeout"), settings.replyTimeoutSeconds, MostServerSeconds);
    settings.rateImportTimeoutSeconds =
        readSeconds(ini, QStringLiteral("database/rate_import_timeout"), settings.rateImportTimeoutSeconds,
                    MostServerSeconds);
    return settings;
}

QString DeploymentSettings::feedAddress() const
{
    if (feedHost.isEmpty())
        return {};
    return QStringLiteral("https://") + feedHost + QLatin1String(FeedPath);
}

} // namespace config
