#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <memory>

class QProcess;

namespace testsupport {

// An MIT Kerberos realm of the test program's own: Debian's krb5kdc on a free port of
// 127.0.0.1, realm ZAV.TEST, its database, its configuration and the ticket cache in a
// temporary folder. Starting it points KRB5_CONFIG, KRB5_KDC_PROFILE and KRB5CCNAME of
// this process at that folder, so that libpq's GSSAPI, kinit and klist use this realm and
// this cache; nothing is written under /etc. The KDC runs in the foreground as a child of
// this process: stopped when the realm goes (at exit), and sent SIGTERM by the system when
// the test program dies any other way.
class KerberosRealm {
public:
    static constexpr const char *Name = "ZAV.TEST";

    // Started on first use.
    static KerberosRealm &instance();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm &) = delete;
    KerberosRealm &operator=(const KerberosRealm &) = delete;

    const QString &directory() const { return directory_; }
    int port() const { return port_; }
    QString configFile() const { return directory_ + QStringLiteral("/krb5.conf"); }
    QString cacheFile() const { return directory_ + QStringLiteral("/ccache"); }

    // Adds a user principal (name@ZAV.TEST) with that password; one already there keeps
    // its password.
    void addUser(const QString &name, const QString &password);
    // Adds a service principal with a random key ("postgres/localhost") and writes its
    // keys to a new keytab at that path.
    void writeServiceKeytab(const QString &principal, const QString &path);

    // Gets a ticket for the user into the cache, as a desktop's logon does; replaces the
    // ticket held before.
    void signIn(const QString &name, const QString &password);
    // Empties the cache: the desktop holds no ticket.
    void signOut();
    // The principal whose ticket the cache holds; empty when there is none.
    QString ticketHolder() const;

    // The three variables a child process needs to use this realm and this cache.
    void addTo(QProcessEnvironment &environment) const;

private:
    KerberosRealm();
    void writeConfiguration();
    void startKdc();
    // Runs a Kerberos tool with this realm's environment; throws std::runtime_error.
    QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const;

    QString directory_;
    int port_ = 0;
    std::unique_ptr<QProcess> kdc_;
};

} // namespace testsupport
