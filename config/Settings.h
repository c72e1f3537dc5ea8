#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <stdexcept>

namespace config {

// Values built into the windows and the sign-on steps.
inline constexpr int DefaultPort = 5432;
inline constexpr const char *DefaultPortText = "5432";
inline constexpr const char *DefaultUserName = "o";
inline constexpr const char *ManagementDatabase = "zav_kez";
inline constexpr const char *CompanyDatabaseBeforeSignOn = "zav1";
inline constexpr const char *ServiceAccount = "zav";
inline constexpr int ConnectTimeoutSeconds = 15;
inline constexpr const char *FeedPath = "/nbrfxrates.xml";
inline constexpr int MaxServerPresets = 3;

// Environment variable naming the deployment settings file.
inline constexpr const char *ConfigFileVariable = "ZAV_KEZ_CONFIG";

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every key of the settings file that the program reads, as "section/key". Section and key
// names are matched without regard to case; a key not listed here is reported as unknown.
namespace key {
inline constexpr const char *ServerPreset1 = "servers/preset1";
inline constexpr const char *ServerPreset2 = "servers/preset2";
inline constexpr const char *ServerPreset3 = "servers/preset3";
inline constexpr const char *FeedHost = "feed/host";
inline constexpr const char *FeedCaFile = "feed/ca_file";
inline constexpr const char *FeedConnectTimeout = "feed/connect_timeout";
inline constexpr const char *FeedTransferTimeout = "feed/transfer_timeout";
inline constexpr const char *SslMode = "database/sslmode";
inline constexpr const char *SslRootCert = "database/sslrootcert";
inline constexpr const char *ChannelBinding = "database/channel_binding";
inline constexpr const char *GssEncMode = "database/gssencmode";
inline constexpr const char *RateImportTimeout = "database/rate_import_timeout";
inline constexpr const char *ConnectTimeout = "database/connect_timeout";
inline constexpr const char *ReplyTimeout = "database/reply_timeout";
inline constexpr const char *PassFile = "database/passfile";
inline constexpr const char *TargetSessionAttrs = "database/target_session_attrs";
} // namespace key

// The one list of keys: the settings file's reader, the machine policy's reader and the
// Group Policy templates' test all take it from here.
inline constexpr std::array KnownSettingsKeys{
    key::ServerPreset1, key::ServerPreset2,      key::ServerPreset3,  key::FeedHost,
    key::FeedCaFile,    key::FeedConnectTimeout, key::FeedTransferTimeout, key::SslMode,
    key::SslRootCert,   key::ChannelBinding,     key::RateImportTimeout,   key::ConnectTimeout,
    key::ReplyTimeout,  key::PassFile,           key::TargetSessionAttrs,  key::GssEncMode,
};

// The kinds of server a connection may settle on, as libpq's target_session_attrs names them.
inline constexpr std::array<const char *, 6> TargetSessionAttrsValues{
    "any", "read-write", "primary", "read-only", "standby", "prefer-standby",
};

// Where Windows keeps the settings an administrator enforces on the machine (Group Policy,
// or the installer's properties): one subkey per section, one value per key, named as in
// the settings file.
inline constexpr const char *MachinePolicyKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\ZAV_KEZ";

// The values [database] gssencmode may take. Without the key every connection is made with
// Kerberos encryption off, so that TLS, and the certificate check sslmode asks for, is what
// protects the link.
inline constexpr std::array<const char *, 3> GssEncModes{"disable", "prefer", "require"};

// What the settings file holds, as read, without judging the values: for an administrator's
// check of a desktop. Values are exactly as written (blanks around them trimmed).
struct SettingsFileReport {
    enum class Place {
        Environment, // named by $ZAV_KEZ_CONFIG
        User,        // the user's own file
        System,      // the system-wide file
        None,        // no settings file: built-in values and libpq's defaults hold
    };
    QString path;  // empty with Place::None
    Place place = Place::None;
    QList<QPair<QString, QString>> entries; // "section/key" (lower case) and value, by key
    QStringList unknownKeys;                // the entries' keys that are not KnownSettingsKeys
};

// Which settings file a start would use, and from where (entries stay empty).
SettingsFileReport locateSettingsFile();

// Where the user's own (Place::User) or the system-wide (Place::System) settings file is
// looked for, whether or not it exists; empty for the other places.
QString settingsFilePath(SettingsFileReport::Place place);

// Finds the settings file as locateSettingsFile() does and reads it. Throws SettingsError
// (naming the file, and the key or line where one is at fault) when the file named by
// $ZAV_KEZ_CONFIG does not exist, when the file found cannot be read, or when it holds a
// line or value the reader cannot take. With no file anywhere: Place::None, no entries.
SettingsFileReport readSettingsFile();

// Reads the given file; throws SettingsError as above, and when the file does not exist.
SettingsFileReport readSettingsFile(const QString &path,
                                    SettingsFileReport::Place place = SettingsFileReport::Place::Environment);

// The machine's policy values, as read: they win over the settings file's, key by key.
struct MachinePolicy {
    QString root; // the registry key read; empty where the system has no machine policy
    QList<QPair<QString, QString>> entries; // "section/key" and value; empty values are left out
    // A value that cannot be a setting (a list, binary data, a control character): the
    // start stops on it, naming the value.
    QString refusal;

    // The registry path of one key's value, such as ...\ZAV_KEZ\database\sslmode.
    QString valueName(const QString &key) const;
};

// Reads the machine policy of the known keys (Windows: MachinePolicyKey through Qt's
// registry settings; other systems have none, and get an empty policy).
MachinePolicy readMachinePolicy();
// The same from another registry key (on Windows; elsewhere any QSettings native store).
MachinePolicy readMachinePolicy(const QString &root);

// Where one setting's value comes from.
struct SettingOrigin {
    enum class From { Policy, File, Nowhere };
    From from = From::Nowhere;
    QString value;         // as in force; empty with From::Nowhere
    QString where;         // the policy value's registry path, or the settings file's path
    bool overridesFile = false; // policy, and the settings file gives this key another value
    QString fileValue;          // that other value
};
SettingOrigin originOf(const SettingsFileReport &file, const MachinePolicy &policy, const char *key);

// What the deployment supplies. The two Service-account passwords are not here:
// libpq takes them from its password file.
struct DeploymentSettings {
    QStringList serverPresets;     // at most three, in their order; the first is the default
    QString feedHost;              // host or host:port of the rate feed; empty: no import
    QString feedCaFile;            // extra trust anchor for the feed, optional
    // How both connections and the server-page check protect the password they send, as
    // libpq's sslmode, channel_binding and sslrootcert; empty: libpq's own default.
    QString sslMode;
    QString channelBinding;
    QString sslRootCert;
    // libpq's password file for the Service account; empty: libpq's own (PGPASSFILE, or
    // the user's file).
    QString passFile;

    // Whether a connection may be encrypted with Kerberos (GSSAPI) instead of TLS, as libpq's
    // gssencmode (GssEncModes); empty: "disable". libpq's own default and its PGGSSENCMODE
    // never apply.
    QString gssEncMode;
    // How long making a connection may take, and how long a statement's answer is waited
    // for before it is cancelled.
    int connectTimeoutSeconds = ConnectTimeoutSeconds;
    // Which server of a list (or of a name's addresses) may serve both connections, as
    // libpq's target_session_attrs; "any" takes the first that answers.
    QString targetSessionAttrs = QStringLiteral("any");
    int replyTimeoutSeconds = 60;
    int feedConnectTimeoutSeconds = 10;
    int feedTransferTimeoutSeconds = 30;
    // How long the company database may take over the rate document before it is dropped.
    int rateImportTimeoutSeconds = 30;

    // The settings file in use: $ZAV_KEZ_CONFIG (whether or not it exists), else the
    // user's file, else the system-wide one. Empty when there is none.
    static QString locateFile();

    // Reads the file found by locateFile() and lays the machine policy over it; no file
    // and no policy give empty settings. Throws SettingsError as readSettingsFile() does,
    // and for a malformed value (naming the file, or the policy value, it came from).
    static DeploymentSettings load();

    // Reads one settings file, which must exist. A missing key is no error; a file that
    // cannot be read, a line or value the reader cannot take and a malformed time-out are
    // (SettingsError naming the file, and the key or line).
    static DeploymentSettings loadFrom(const QString &iniPath);

    // The settings a file's entries give (see readSettingsFile()), each key's policy value
    // winning over the file's; a malformed time-out throws SettingsError naming the file
    // and the key, or the policy value.
    static DeploymentSettings fromReport(const SettingsFileReport &report, const MachinePolicy &policy = {});

    // Where each value in force came from, by "section/key": the machine policy's value (its
    // registry path) or the settings file (its path). A key at its built-in value is absent.
    QHash<QString, SettingOrigin> origins;

    // https://<feed host>/nbrfxrates.xml, or empty without a feed host.
    QString feedAddress() const;
};

} // namespace config
