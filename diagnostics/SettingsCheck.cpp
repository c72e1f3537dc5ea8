#include "diagnostics/SettingsCheck.h"

#include "diagnostics/CheckText.h"

#include <QDir>
#include <stdexcept>

namespace diagnostics {

namespace {

using topic::Settings;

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

} // namespace

// The machine policy (Windows only): each value it sets, or why it stops the start.
config::MachinePolicy checkMachinePolicy(CheckReport &report, bool &stopsStart)
{
    const config::MachinePolicy policy = config::readMachinePolicy();
    if (policy.root.isEmpty())
        return policy; // no such thing here: the system-wide file is the administrator's
    if (!policy.refusal.isEmpty()) {
        stopsStart = true;
        report.error(Settings, QStringLiteral("machine policy %1: %2").arg(policy.root, policy.refusal));
        return {};
    }
    if (policy.entries.isEmpty())
        report.ok(Settings, QStringLiteral("machine policy %1: no values set").arg(policy.root));
    for (const auto &[key, value] : policy.entries)
        report.ok(Settings, QStringLiteral("%1 = %2 (machine policy, %3)").arg(keyShown(key), shown(value), policy.valueName(key)));
    return policy;
}

config::DeploymentSettings checkSettings(CheckReport &report)
{
    const QString stops = QStringLiteral("; the program stops at start with an \"Application Error\" box (the "
                                         "lines below use the built-in values)");
    bool policyStops = false;
    const config::MachinePolicy policy = checkMachinePolicy(report, policyStops);
    const auto settingsOf = [&](const config::SettingsFileReport &read) -> config::DeploymentSettings {
        if (policyStops)
            return {};
        try {
            return config::DeploymentSettings::fromReport(read, policy);
        } catch (const std::exception &error) {
            report.error(Settings, QString::fromUtf8(error.what()) + stops);
            return {};
        }
    };
    const config::SettingsFileReport located = config::locateSettingsFile();
    if (located.place == config::SettingsFileReport::Place::None) {
        report.warning(Settings, QStringLiteral("no settings file: %1 is not set, and neither %2 nor %3 exists; %4")
                                     .arg(QLatin1String(config::ConfigFileVariable),
                                          QDir::toNativeSeparators(config::settingsFilePath(config::SettingsFileReport::Place::User)),
                                          QDir::toNativeSeparators(config::settingsFilePath(config::SettingsFileReport::Place::System)),
                                          policy.entries.isEmpty()
                                              ? QStringLiteral("the program starts with no server presets, no rate "
                                                               "feed and libpq's own connection security")
                                              : QStringLiteral("only the machine policy's values hold")));
        return settingsOf(located);
    }
    // A file found in one of the program's own places is named as the system names it (with
    // backslashes on Windows); one named by the variable, as given.
    const QString path = located.place == config::SettingsFileReport::Place::Environment
                             ? located.path
                             : QDir::toNativeSeparators(located.path);
    const QString where = QStringLiteral("%1 (%2)").arg(path, placeText(located.place));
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
        if (read.unknownKeys.contains(key)) {
            // Its value is not shown: an unknown key may hold anything, a password included.
            report.warning(Settings, QStringLiteral("%1 is not a key the program knows; it is ignored (a typo?)")
                                         .arg(keyShown(key)));
            continue;
        }
        const QByteArray name = key.toLatin1();
        const config::SettingOrigin origin = config::originOf(read, policy, name.constData());
        if (origin.overridesFile)
            report.warning(Settings, QStringLiteral("%1 = %2 is overridden by the machine policy: %3 (%4)")
                                         .arg(keyShown(key), shown(value), shown(origin.value), origin.where));
        else
            report.ok(Settings, QStringLiteral("%1 = %2").arg(keyShown(key), shown(value)));
    }
    return settingsOf(read);
}

} // namespace diagnostics
