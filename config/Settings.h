#pragma once

#include <QString>
#include <QStringList>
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
    // How long making a connection may take, and how long a statement's answer is waited
    // for before it is cancelled.
    int connectTimeoutSeconds = ConnectTimeoutSeconds;
    int replyTimeoutSeconds = 60;
    int feedConnectTimeoutSeconds = 10;
    int feedTransferTimeoutSeconds = 30;
    // How long the company database may take over the rate document before it is dropped.
    int rateImportTimeoutSeconds = 30;

    // The settings file in use: $ZAV_KEZ_CONFIG, else the user's file, else the
    // system-wide one. Empty when none exists.
    static QString locateFile();

    // Reads the file found by locateFile(); a missing file gives empty settings.
    static DeploymentSettings load();

    // Reads one INI file. A missing file or key is no error; a malformed value is
    // (SettingsError naming the file and the key).
    static DeploymentSettings loadFrom(const QString &iniPath);

    // https://<feed host>/nbrfxrates.xml, or empty without a feed host.
    QString feedAddress() const;
};

} // namespace config
