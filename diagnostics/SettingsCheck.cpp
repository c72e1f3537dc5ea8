/*
 * Turns the search for the settings file and the reading of it into report lines, and hands back
 * the settings the other checks work with. checkSettings goes in a fixed order: find the file,
 * read it, list its keys, build the settings. Where no file is found, or the reading or the
 * building throws, it reports that and returns default-constructed settings. The two helpers above
 * it only word keys and places for those lines.
 */
#include "diagnostics/SettingsCheck.h"

#include "diagnostics/CheckText.h"

#include <QDir>
#include <stdexcept>

namespace diagnostics {

namespace {

using topic::Settings;

QString keyShown(const QString &key)
{
    // Only the first slash splits: "a/b/c" is shown as "[a] b/c". A key without a slash goes under
    // [General], the section QSettings gives such keys in an INI file.
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return QStringLiteral("[General] ") + key;
    return QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

QString placeText(config::SettingsFileReport::Place place)
{
    // There is no default label, so a compiler can warn when a place is added to the enum and not
    // worded here.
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
    // Declared outside the try because both the listing and fromReport below need it.
    config::SettingsFileReport read;
    try {
        read = config::readSettingsFile(located.path, located.place);
    } catch (const std::exception &error) {
        // The error names the file already.
        report.error(Settings, QStringLiteral("(%1) %2%3")
                                   .arg(placeText(located.place), QString::fromUtf8(error.what()), stops));
        return {};
    }
    // Said only after the read has succeeded, so a file that cannot be read gets the error line
    // alone.
    report.ok(Settings, QStringLiteral("using %1").arg(where));
    if (read.entries.isEmpty())
        report.warning(Settings, QStringLiteral("%1 holds no keys").arg(path));
    // as_const makes the loop use the const iterators, so that a shared Qt container is not
    // detached.
    for (const auto &[key, value] : std::as_const(read.entries)) {
        if (read.unknownKeys.contains(key))
            // Its value is not shown: an unknown key may hold anything, a password included.
            report.warning(Settings, QStringLiteral("%1 is not a key the program knows; it is ignored (a typo?)")
                                         .arg(keyShown(key)));
        else
            report.ok(Settings, QStringLiteral("%1 = %2").arg(keyShown(key), shown(value)));
    }
    // The settings are built after the listing, so a file refused here still has its keys in the
    // report above the error.
    try {
        return config::DeploymentSettings::fromReport(read);
    } catch (const std::exception &error) {
        report.error(Settings, QString::fromUtf8(error.what()) + stops);
        return {};
    }
}

} // namespace diagnostics
