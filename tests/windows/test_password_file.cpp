// libpq's password file where a Windows user keeps it: without PGPASSFILE, the Service
// account's passwords come from %APPDATA%\postgresql\pgpass.conf (the user's roaming
// application-data folder, as libpq asks the shell for it). The whole sign-on reads both
// lines; a wrong management line fails at the server step with the server's message. A
// file already there is someone's own: the test then leaves it alone and is skipped.
#include "KnownFolder.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QDir>
#include <QFile>
#include <QTest>


using testsupport::PgCluster;
using testsupport::roamingAppData;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p");

} // namespace

class TestPasswordFile : public QObject {
    Q_OBJECT

    QString file;

    // Writes the two lines in libpq's host:port:database:user:password form. libpq takes the first
    // line that matches, so the zav_kez line must stand before the one with the database wildcard,
    // which would otherwise answer for zav_kez too. With port 5433 and passwords x and y the file
    // holds "*:5433:zav_kez:zav:x" and then "*:5433:*:zav:y".
    void writeFile(const QString &managementPassword, const QString &companyPassword)
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QStringLiteral("*:%1:zav_kez:zav:%2\n*:%1:*:zav:%3\n")
                      .arg(QString::number(PgCluster::instance().port()), managementPassword, companyPassword)
                      .toUtf8());
    }

private Q_SLOTS:
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), kAna, kPassword, {QStringLiteral("Vorm")});
        const QString folder = roamingAppData();
        QVERIFY(!folder.isEmpty());
        file = folder + QStringLiteral("/postgresql/pgpass.conf");
        if (QFile::exists(file))
            QSKIP("a password file is already in this user's application-data folder");
        // QFile creates the file but not its folder, which may be absent on a fresh profile.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/postgresql")));
        // PGPASSFILE would send libpq to another file, and PGPASSWORD takes precedence over a
        // password file. With either one set, the tests would not show where the password came
        // from.
        qunsetenv("PGPASSFILE");
        qunsetenv("PGPASSWORD");
    }

    void cleanupTestCase()
    {
        if (!file.isEmpty())
            QFile::remove(file);
    }

    void wholeSignOnReadsTheUsersFile()
    {
        writeFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        SignOnWindow w;
        w.serverStep();
        // Checked before going on, so a failure with the management line is not mistaken for one
        // in the operator step.
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        w.frmKEZ->cxGrid1->focusDisplayRow(0);
        w.operatorStep(kAna, kPassword);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
    }

    void wrongManagementLineFailsAtTheServerStep()
    {
        // The second line holds the right password and would match zav_kez as well, but libpq does
        // not go on to it after the first match is refused.
        writeFile(QStringLiteral("gresita"), ZavDatabases::serviceAccountPassword());
        SignOnWindow w;
        w.serverStep();
        QCOMPARE(w.notices.errors().size(), 1);
        QVERIFY2(w.notices.errors().first().contains(QStringLiteral("password authentication failed for user \"zav\"")),
                 qPrintable(w.notices.errors().first()));
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }

    void withoutTheFileTheServerStepFails()
    {
        // An earlier test may have left its file, so this one clears it and does not depend on the
        // order of the tests.
        QFile::remove(file);
        SignOnWindow w;
        w.serverStep();
        QCOMPARE(w.notices.errors().size(), 1);
        QCOMPARE(w.visiblePages(), QStringList{QStringLiteral("Log1")});
    }
};

QTEST_MAIN(TestPasswordFile)
#include "test_password_file.moc"
