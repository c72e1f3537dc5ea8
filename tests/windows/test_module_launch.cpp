// "Lanseaza" on Windows, all the way: the operator signs on to a company through the real
// window, presses a module's button, and the program starts the module through the
// Windows shell (ShellExecuteW) from the current folder. The module is the stand-in
// (tests/platform/module_stub.cpp) under the module's file name; it writes down its
// folder and the values it received, which must be exactly the five the program meant,
// for the same table of awkward values as the command-line tests.
#include "ModuleValues.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#ifndef MODULE_STUB
#error "MODULE_STUB must name the stand-in module"
#endif

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

const QString kPassword = QStringLiteral("p1");

QString quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

int displayRowOf(ui::DataGrid *grid, const QString &caption)
{
    for (int row = 0; row < grid->displayedRowCount(); ++row) {
        if (grid->view()->model()->index(row, 0).data().toString() == caption)
            return row;
    }
    return -1;
}

} // namespace

class TestModuleLaunch : public QObject {
    Q_OBJECT

    QStringList createdDatabases;

private Q_SLOTS:
    void initTestCase()
    {
        ZavDatabases::prepare();
    }

    void cleanupTestCase()
    {
        for (const QString &name : createdDatabases)
            PgCluster::instance().exec(QStringLiteral("postgres"),
                                       QStringLiteral("drop database if exists %1 with (force)").arg(quotedIdentifier(name)));
    }

    void moduleGetsTheFiveValues_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("operatorName");
        // The company database and the operator come from the table; the server and the
        // port are the cluster's. Values that cannot name a database (empty, or longer than
        // the server's 63 bytes) or an operator (empty) are left to the command-line tests.
        for (const ModuleValuesCase &row : moduleValueCases()) {
            const QString company = QString::fromStdWString(row.values[1]);
            const QString operatorName = QString::fromStdWString(row.values[2]);
            if (company.isEmpty() || company.toUtf8().size() > 63 || operatorName.isEmpty())
                continue;
            QTest::newRow(row.name) << company << operatorName;
        }
    }

    void moduleGetsTheFiveValues()
    {
        QFETCH(QString, company);
        QFETCH(QString, operatorName);
        const PgCluster &cluster = PgCluster::instance();

        // The company, open to "o", with the operator allowed the module Vorm.
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(company, QStringLiteral("Firma de proba"), QStringLiteral("o"));
        cluster.exec(QStringLiteral("postgres"),
                     QStringLiteral("drop database if exists %1 with (force)").arg(quotedIdentifier(company)));
        cluster.exec(QStringLiteral("postgres"),
                     QStringLiteral("create database %1 template tmpl_firma strategy file_copy").arg(quotedIdentifier(company)));
        if (!createdDatabases.contains(company))
            createdDatabases << company;
        cluster.exec(company, QStringLiteral("alter table emitent alter column emitent type varchar(400);"
                                             "alter table emitent_menuzav alter column emitent type varchar(400);"));
        ZavDatabases::addOperator(company, operatorName, kPassword, {QStringLiteral("Vorm")});

        // The module in the current folder, as a deployment keeps it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString module = folder.filePath(QStringLiteral("Vorm.exe"));
        QVERIFY(QFile::copy(QStringLiteral(MODULE_STUB), module));
        const QString record = QDir::toNativeSeparators(folder.filePath(QStringLiteral("record.bin")));
        QVERIFY(SetEnvironmentVariableW(L"ZAV_STUB_OUTPUT", reinterpret_cast<const wchar_t *>(record.utf16())));
        const QString previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });

        SignOnWindow w;
        w.serverStep();
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(operatorName, kPassword);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|') + w.notices.messages().join(u'|')));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        const int row = displayRowOf(w.frmKEZ->cxGrid2, QStringLiteral("Vorm"));
        QVERIFY(row >= 0);
        w.frmKEZ->cxGrid2->pressButton(row, 1);
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));

        QFile file(QDir::fromNativeSeparators(record));
        QVERIFY2(QTest::qWaitFor([&] { return file.exists(); }, 30000), "the module did not start");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QStringList fields = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2)
                                 .split(QChar(0));
        QCOMPARE(fields.takeLast(), QString()); // after the last field's end
        QVERIFY(fields.size() >= 2);
        const QString startedIn = fields.takeFirst();
        fields.takeFirst(); // its error mode
        QCOMPARE(QDir(startedIn).canonicalPath(), QDir(folder.path()).canonicalPath());
        QCOMPARE(fields, (QStringList{cluster.host(), company, operatorName, operatorName, QString::number(cluster.port())}));
    }
};

QTEST_MAIN(TestModuleLaunch)
#include "test_module_launch.moc"
