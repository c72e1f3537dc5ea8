#include "config/Settings.h"

#include "config/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace config {

// Off by default, warnings included; QT_LOGGING_RULES="zav.settings=true" turns it on.
Q_LOGGING_CATEGORY(logSettings, "zav.settings", QtFatalMsg)

namespace {

// The key under which a refused read leaves its problem. No line of a settings file can give a
// key with '=' in it, and QSettings keeps the problem with the file's keys, so a second read
// of the same unchanged file (which Qt answers from what it kept) is refused the same way.
const QString RefusedKey = QStringLiteral("=refused");

bool refuse(QSettings::SettingsMap &map, const QString &problem)
{
    map.clear();
    map.insert(RefusedKey, problem);
    return true; // a failed read would leave QSettings with no keys and no reason
}

QString keyProblem(const QString &key, const QString &what)
{
    return QStringLiteral("the value of %1 %2").arg(key, what);
}

bool holdsControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Reads a settings file the way an administrator writes it in Notepad: UTF-8 with or without
// a byte-order mark, CRLF or LF line ends, "[section]" headings, "key=value" lines and
// comment lines starting with ';' or '#'. Blanks around a key and its value are dropped;
// everything else of the value is taken as written: a backslash, a comma, a quote inside or a
// ';' after the value is part of it. One pair of double quotes around the whole value (as
// Windows copies a path) is dropped. Section and key names are lower-cased.
bool readNotepadIni(QIODevice &device, QSettings::SettingsMap &map)
{
    QByteArray bytes = device.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');

    QString section;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString lineNumber = QString::number(i + 1);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = QString(utf8(lines[i])).trimmed();
        const bool notUtf8 = utf8.hasError();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            section = line.endsWith(u']') ? line.mid(1, line.size() - 2).trimmed().toLower() : QString();
            // A name is printed back (in --check, in the log): a control character in it could
            // rewrite what a terminal shows, so it is refused as in a value.
            if (holdsControl(section))
                return refuse(map, QStringLiteral("line %1: the section name holds a control character").arg(lineNumber));
            if (section.isEmpty() || notUtf8 || section.contains(u'/') || section.contains(u'\\'))
                return refuse(map, QStringLiteral("line %1 is not a section heading such as [database]").arg(lineNumber));
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return refuse(map, QStringLiteral("line %1 is not a key=value line, a [section] or a comment (; or #)")
                              .arg(lineNumber));
        const QString name = line.left(equals).trimmed().toLower();
        if (holdsControl(name))
            return refuse(map, QStringLiteral("line %1: the key name holds a control character").arg(lineNumber));
        if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\'))
            return refuse(map, QStringLiteral("line %1 has no key name before '='").arg(lineNumber));
        const QString key = section.isEmpty() ? name : section + u'/' + name;
        if (notUtf8)
            return refuse(map, keyProblem(key, QStringLiteral("is not UTF-8 text (save the file as UTF-8)")));
        QString value = line.mid(equals + 1).trimmed();
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control && c != u'\t')
                return refuse(map, keyProblem(key, QStringLiteral("holds a control character")));
        }
        if (value.startsWith(u'"')) {
            if (value.size() < 2 || !value.endsWith(u'"') || value.count(u'"') != 2)
                return refuse(map, keyProblem(key, QStringLiteral("opens a double quote that does not close at its end")));
            value = value.mid(1, value.size() - 2);
        }
        if (map.contains(key))
            return refuse(map, QStringLiteral("%1 is given twice").arg(key));
        map.insert(key, value);
    }
    return true;
}

bool refuseToWrite(QIODevice &, const QSettings::SettingsMap &)
{
    return false; // the program never writes its settings
}

QSettings::Format notepadIniFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readNotepadIni, refuseToWrite, Qt::CaseSensitive);
    return format;
}

[[noreturn]] void fail(const QString &path, const QString &problem)
{
    qCDebug(logSettings).noquote() << QStringLiteral("settings refused: %1: %2").arg(path, problem);
    throw SettingsError(QStringLiteral("%1: %2").arg(path, problem).toStdString());
}

QString fileValueOf(const SettingsFileReport &report, const QString &wanted)
{
    for (const auto &entry : report.entries) {
        if (entry.first == wanted)
            return entry.second;
    }
    return {};
}

// One key's value in force and where to say it came from when it is refused.
struct Sourced {
    QString value;
    QString where; // the file, or the policy's registry key
    QString key;   // as named there
};

Sourced valueOf(const SettingsFileReport &report, const MachinePolicy &policy, const char *key)
{
    const SettingOrigin origin = originOf(report, policy, key);
    if (origin.from == SettingOrigin::From::Policy)
        return {origin.value, policy.root, QString(QLatin1String(key)).replace(u'/', u'\\')};
    return {origin.value, report.path, QLatin1String(key)};
}

// A time-out in whole seconds above 0, at most the given number of seconds.
int readSeconds(const SettingsFileReport &report, const MachinePolicy &policy, const char *key, int fallback,
                int most = std::numeric_limits<int>::max())
{
    const Sourced raw = valueOf(report, policy, key);
    if (raw.value.isEmpty())
        return fallback;
    bool ok = false;
    const int value = raw.value.toInt(&ok);
    if (!ok || value <= 0)
        fail(raw.where, QStringLiteral("the value of %1 must be a whole number of seconds above 0, not '%2'")
                            .arg(raw.key, raw.value));
    if (value > most)
        fail(raw.where, QStringLiteral("the value of %1 must be at most %2 seconds, not '%3'")
                            .arg(raw.key, QString::number(most), raw.value));
    return value;
}

// One of libpq's target_session_attrs words, written exactly so (libpq compares them exactly).
QString readTargetSessionAttrs(const SettingsFileReport &report, const MachinePolicy &policy, const QString &fallback)
{
    const Sourced raw = valueOf(report, policy, key::TargetSessionAttrs);
    if (raw.value.isEmpty())
        return fallback;
    QStringList words;
    for (const char *word : TargetSessionAttrsValues) {
        if (raw.value == QLatin1String(word))
            return raw.value;
        words << QLatin1String(word);
    }
    fail(raw.where, QStringLiteral("the value of %1 must be one of %2, not '%3'")
                        .arg(raw.key, words.join(QStringLiteral(", ")), raw.value));
}

// The server counts a statement's time-out in milliseconds, in a 32-bit number.
constexpr int MostServerSeconds = std::numeric_limits<int>::max() / 1000 - 10;

} // namespace

SettingsFileReport locateSettingsFile()
{
    SettingsFileReport report;
    const QString fromEnvironment = qEnvironmentVariable(ConfigFileVariable);
    if (!fromEnvironment.isEmpty()) {
        report.path = fromEnvironment;
        report.place = SettingsFileReport::Place::Environment;
        return report;
    }
    for (const auto place : {SettingsFileReport::Place::User, SettingsFileReport::Place::System}) {
        // Whatever is there is used: a file that cannot be read, or a folder by that name, is
        // an error rather than a reason to look further.
        const QString path = settingsFilePath(place);
        if (QFileInfo::exists(path)) {
            report.path = path;
            report.place = place;
            return report;
        }
    }
    return report;
}

QString settingsFilePath(SettingsFileReport::Place place)
{
    if (place != SettingsFileReport::Place::User && place != SettingsFileReport::Place::System)
        return {};
    // Asked of a QSettings in the program's own format: one in Qt's INI format would read the
    // files with Qt's reader, and Qt would then hand its reading of them to the program's
    // reader, as it keeps one reading of each file whatever the format.
    const QSettings probe(notepadIniFormat(),
                          place == SettingsFileReport::Place::User ? QSettings::UserScope : QSettings::SystemScope,
                          QStringLiteral("ZAV_KEZ"), QStringLiteral("ZAV_KEZ"));
    return probe.fileName();
}

SettingsFileReport readSettingsFile()
{
    const SettingsFileReport found = locateSettingsFile();
    if (found.place == SettingsFileReport::Place::None) {
        qCDebug(logSettings) << "no settings file: built-in values and libpq's defaults hold";
        return found;
    }
    static const char *const places[] = {"named by ZAV_KEZ_CONFIG", "the user's file", "the system-wide file"};
    qCDebug(logSettings).noquote() << QStringLiteral("settings file %1 (%2)")
                                          .arg(found.path, QLatin1String(places[int(found.place)]));
    return readSettingsFile(found.path, found.place);
}

SettingsFileReport readSettingsFile(const QString &path, SettingsFileReport::Place place)
{
    SettingsFileReport report;
    report.path = path;
    report.place = place;

    if (!QFileInfo::exists(path)) {
        fail(path, place == SettingsFileReport::Place::Environment
                       ? QStringLiteral("the settings file named by %1 does not exist")
                             .arg(QLatin1String(ConfigFileVariable))
                       : QStringLiteral("the settings file does not exist"));
    }
    // QSettings takes a file it cannot open for an empty one; find out first, with the reason.
    {
        QFile probe(path);
        if (QFileInfo(path).isDir() || !probe.open(QIODevice::ReadOnly))
            fail(path, QStringLiteral("the settings file cannot be read: %1")
                           .arg(QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : probe.errorString()));
    }

    const QSettings ini(path, notepadIniFormat());
    if (ini.status() == QSettings::AccessError)
        fail(path, QStringLiteral("the settings file cannot be read"));
    if (ini.status() == QSettings::FormatError)
        fail(path, QStringLiteral("the settings file cannot be read as an INI file"));
    if (ini.contains(RefusedKey))
        fail(path, ini.value(RefusedKey).toString());

    for (const QString &name : ini.allKeys()) {
        report.entries.append({name, ini.value(name).toString()});
        const bool known = std::any_of(KnownSettingsKeys.begin(), KnownSettingsKeys.end(),
                                       [&](const char *k) { return name == QLatin1String(k); });
        if (!known)
            report.unknownKeys << name;
        // Known keys hold no secret; an unknown one might (a password added by hand), so only
        // its name is logged.
        if (known)
            qCDebug(logSettings).noquote() << QStringLiteral("%1 = %2").arg(name, report.entries.last().second);
        else
            qCDebug(logSettings).noquote() << QStringLiteral("%1 (unknown key, ignored; its value is not logged)").arg(name);
    }
    return report;
}

QString DeploymentSettings::locateFile()
{
    return locateSettingsFile().path;
}

DeploymentSettings DeploymentSettings::load()
{
    const MachinePolicy policy = readMachinePolicy();
    if (!policy.refusal.isEmpty())
        fail(policy.root, policy.refusal);
    return fromReport(readSettingsFile(), policy);
}

DeploymentSettings DeploymentSettings::loadFrom(const QString &iniPath)
{
    return fromReport(readSettingsFile(iniPath));
}

DeploymentSettings DeploymentSettings::fromReport(const SettingsFileReport &report, const MachinePolicy &policy)
{
    const auto text = [&](const char *key) { return valueOf(report, policy, key).value; };
    DeploymentSettings settings;
    for (const char *key : KnownSettingsKeys) {
        const SettingOrigin origin = originOf(report, policy, key);
        if (origin.from != SettingOrigin::From::Nowhere)
            settings.origins.insert(QLatin1String(key), origin);
    }
    for (const char *preset : {key::ServerPreset1, key::ServerPreset2, key::ServerPreset3}) {
        const QString address = text(preset);
        if (!address.isEmpty())
            settings.serverPresets << address;
    }
    settings.feedHost = text(key::FeedHost);
    settings.feedCaFile = text(key::FeedCaFile);
    settings.feedConnectTimeoutSeconds =
        readSeconds(report, policy, key::FeedConnectTimeout, settings.feedConnectTimeoutSeconds);
    settings.feedTransferTimeoutSeconds =
        readSeconds(report, policy, key::FeedTransferTimeout, settings.feedTransferTimeoutSeconds);
    settings.sslMode = text(key::SslMode);
    settings.channelBinding = text(key::ChannelBinding);
    settings.sslRootCert = text(key::SslRootCert);
    settings.passFile = text(key::PassFile);
    settings.gssEncMode = text(key::GssEncMode);
    settings.connectTimeoutSeconds =
        readSeconds(report, policy, key::ConnectTimeout, settings.connectTimeoutSeconds, MostServerSeconds);
    settings.targetSessionAttrs = readTargetSessionAttrs(report, policy, settings.targetSessionAttrs);
    settings.replyTimeoutSeconds =
        readSeconds(report, policy, key::ReplyTimeout, settings.replyTimeoutSeconds, MostServerSeconds);
    settings.rateImportTimeoutSeconds =
        readSeconds(report, policy, key::RateImportTimeout, settings.rateImportTimeoutSeconds, MostServerSeconds);
    return settings;
}

QString MachinePolicy::valueName(const QString &key) const
{
    return root + u'\\' + QString(key).replace(u'/', u'\\');
}

MachinePolicy readMachinePolicy()
{
#ifdef Q_OS_WIN
    return readMachinePolicy(QLatin1String(MachinePolicyKey));
#else
    // Elsewhere the system-wide settings file is the administrator's.
    return {};
#endif
}

MachinePolicy readMachinePolicy(const QString &root)
{
    MachinePolicy policy;
    policy.root = root;
    const QSettings store(root, QSettings::NativeFormat);
    for (const char *known : KnownSettingsKeys) {
        const QString key = QLatin1String(known);
        const QVariant raw = store.value(key);
        if (!raw.isValid())
            continue;
        // Group Policy writes text (REG_SZ, REG_EXPAND_SZ as written) and numbers (REG_DWORD).
        const int type = raw.metaType().id();
        if (type != QMetaType::QString && type != QMetaType::Int && type != QMetaType::UInt
            && type != QMetaType::LongLong && type != QMetaType::ULongLong) {
            policy.refusal = QStringLiteral("the value %1 is neither text nor a number").arg(QString(key).replace(u'/', u'\\'));
            return policy;
        }
        const QString value = raw.toString().trimmed();
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control && c != u'\t') {
                policy.refusal = QStringLiteral("the value %1 holds a control character").arg(QString(key).replace(u'/', u'\\'));
                return policy;
            }
        }
        if (value.isEmpty())
            continue; // an empty value is no policy
        policy.entries.append({key, value});
        qCDebug(logSettings).noquote() << QStringLiteral("machine policy %1 = %2").arg(policy.valueName(key), value);
    }
    return policy;
}

SettingOrigin originOf(const SettingsFileReport &file, const MachinePolicy &policy, const char *key)
{
    const QString wanted = QLatin1String(key);
    SettingOrigin origin;
    const QString fromFile = fileValueOf(file, wanted);
    for (const auto &entry : policy.entries) {
        if (entry.first != wanted)
            continue;
        origin.from = SettingOrigin::From::Policy;
        origin.value = entry.second;
        origin.where = policy.valueName(wanted);
        origin.overridesFile = !fromFile.isEmpty() && fromFile != entry.second;
        origin.fileValue = fromFile;
        return origin;
    }
    if (!fromFile.isEmpty()) {
        origin.from = SettingOrigin::From::File;
        origin.value = fromFile;
        origin.where = file.path;
    }
    return origin;
}

QString DeploymentSettings::feedAddress() const
{
    if (feedHost.isEmpty())
        return {};
    return QStringLiteral("https://") + feedHost + QLatin1String(FeedPath);
}

} // namespace config
