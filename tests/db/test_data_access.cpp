/*
 * Checks the data-access layer against a live PostgreSQL cluster: connecting, sending stored
 * statements, calling server functions and writing one edited row back. A typical test builds a
 * fresh database with ZavDatabases, points a PgConnection at it and runs a statement made by
 * db::statements or a PgQuery built on the spot. The result is then judged through PgCluster,
 * whose access is separate from the connection under test, so it sees what was really committed.
 * Refusals are compared as text through errorOf. Database names such as firma_post and firma_fn
 * are reused between tests, so a test that depends on their contents has to rebuild them first.
 */
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "db/Statements.h"
#include "credentials/PasswordDigest.h"
#ifndef _WIN32
#include "tests/support/FaultRelay.h"
#endif
#include "tests/support/ZavDatabases.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// Call this before overriding single settings such as the server, the port or a timeout. Calling
// it again on the same connection also puts back a changed server or port, which
// connectionRefusals relies on between its checks.
void pointAt(db::PgConnection &connection, const QString &database)
{
    ZavDatabases::pointAt(connection, database);
}

// Runs f, which must throw DbError, and returns its message.
template <typename F>
QString errorOf(F &&f)
{
    // Only DbError is turned into text. An exception of another type passes through and fails the
    // test, so a wrong kind of error cannot be mistaken for the expected one.
    try {
        f();
    } catch (const db::DbError &error) {
        return error.message();
    }
    // A call that unexpectedly succeeds gives this marker, so a comparison with an expected
    // message fails visibly. Some tests compare with the marker itself to assert success; a
    // failure there then prints the database's message.
    return QStringLiteral("<no error>");
}

// This text goes inside "create table schema_name (...)". typeRules_data derives its variants by
// replacing exact fragments such as "sediu varchar(50), " with its comma and blank. If the
// spelling here changes, a replacement that finds nothing leaves the table unchanged without any
// error, and the row no longer tests its case.
const QString managementColumns = QStringLiteral(
    "schema_name varchar(50) not null, firma varchar(50) not null, sediu varchar(50), holding_name varchar(50), "
    "da_nu_multi_firma boolean not null default false, discontinued boolean not null default false, "
    "ip_adr text, ip_adr_interna text, grup varchar(50)");

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a matching _data
// slot once for every row that one adds. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, so clean-up that later tests need must come before the check and not after it.
class TestDataAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this slot once, ahead of the test slots, so the shared preparation is done
    // before the first fresh database is requested.
    void initTestCase() { ZavDatabases::prepare(); }

    void companyListOpensForTheUser()
    {
        ZavDatabases::freshManagement();
        // The companies go in out of name order, so the sorted list compared further down can only
        // come from the statement's "order by firma".
        ZavDatabases::addCompany(QStringLiteral("firma_b"), QStringLiteral("Beta SRL"), QStringLiteral("ana"));
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("ana"));
        ZavDatabases::addCompany(QStringLiteral("firma_x"), QStringLiteral("Inchisa SRL"), QStringLiteral("ana"), true);
        // A repeated call for the same company and user adds one more match to the join. The
        // statement has no "distinct", so Alfa SA comes out twice: four grants for ana, less the
        // discontinued company, make three rows. The grant for ion is removed by the "utiliz = $1"
        // condition.
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("ana"));
        ZavDatabases::addCompany(QStringLiteral("firma_c"), QStringLiteral("Gama SRL"), QStringLiteral("ion"));

        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAt(con, QStringLiteral("zav_kez"));
        auto query = db::statements::makeSchemaNameQuery(&con);
        // Parameter names are matched without regard to case: this sets the same parameter that is
        // addressed as "utiliz" when the query is opened again below.
        query->ParamByName(QStringLiteral("UTILIZ")).setValue(QStringLiteral("ana"));
        // Nothing has called con.Open() at this point. Opening a query makes the connection when
        // there is none, and the next check confirms it.
        query->Open();
        QVERIFY(con.isConnected());
        QCOMPARE(query->recordCount(), 3); // discontinued left out, the twice-granted company twice
        QCOMPARE(query->currentRow(), 0);
        QStringList firms;
        for (int row = 0; row < query->recordCount(); ++row)
            firms << *query->valueAt(row, query->fieldIndex(QStringLiteral("firma")));
        QCOMPARE(firms, (QStringList{"Alfa SA", "Alfa SA", "Beta SRL"}));
        // FieldByName reads from the current row, which is row 0 after opening, while valueAt
        // above takes the row as an argument and leaves the position alone.
        QCOMPARE(query->FieldByName(QStringLiteral("schema_name")).AsWideString(), QStringLiteral("firma_a"));
        QVERIFY(query->FieldByName(QStringLiteral("sediu")).IsNull());
        QCOMPARE(query->FieldByName(QStringLiteral("discontinued")).Value(), QVariant(false));
        // utiliz is a column of the joined table and appears in the condition, but the select list
        // is "schema_name.*", so it is not part of the result. The message starts with the name of
        // the query, dsSchemaName.
        QCOMPARE(errorOf([&] { query->FieldByName(QStringLiteral("utiliz")); }),
                 QStringLiteral("dsSchemaName: Field 'utiliz' not found"));

        // The same query object is run again with another value. A result without rows still
        // counts as open: the row position becomes -1, and reading a field gives an empty text
        // instead of an error.
        query->Close();
        query->ParamByName(QStringLiteral("utiliz")).setValue(QStringLiteral("nimeni"));
        query->Open();
        QVERIFY(query->isActive());
        QCOMPARE(query->recordCount(), 0);
        QCOMPARE(query->currentRow(), -1);
        QCOMPARE(query->FieldByName(QStringLiteral("schema_name")).AsWideString(), QString());
    }

    // Works on the statement object alone: the connection is neither pointed at a database nor
    // opened. The parameter found reports its stored lower-case name, while the error for a
    // missing one repeats the name as the caller wrote it.
    void parameterLookupIgnoresCaseAndNamesTheMissing()
    {
        db::PgConnection con(QStringLiteral("con_ZAV"));
        auto login = db::statements::makeLoginCall(&con);
        QCOMPARE(login->ParamByName(QStringLiteral("pParolaSHA")).name(), QStringLiteral("pparolasha"));
        QCOMPARE(login->ParamByName(QStringLiteral("pEmitent")).name(), QStringLiteral("pemitent"));
        QCOMPARE(errorOf([&] { login->ParamByName(QStringLiteral("pUser")); }), QStringLiteral("Parameter 'pUser' not found"));
        // A function call goes out as a select from the function, with its inputs numbered in
        // order. Its outputs therefore come back as the columns of a row, which is what
        // storedFunctionOutputsByPosition builds on.
        QCOMPARE(login->sentText(), QByteArray("SELECT * FROM o_login($1, $2, $3)"));
    }

    // Holds the exact bytes sent to the server. Named parameters become $1, $2 and so on, while
    // line ends, trailing blanks and uneven spacing such as "=$2" stay as stored. An edit to a
    // statement's layout alone is enough to fail here.
    void statementsAreSentAsStored_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("expected");
        // This connection goes away when the data slot returns. That is fine because sentText() is
        // evaluated right here, and the table keeps the resulting bytes and not the query.
        db::PgConnection none(QStringLiteral("none"));
        QTest::newRow("company list") << db::statements::makeSchemaNameQuery(&none)->sentText()
                                      << QByteArray("select schema_name.* \r\nfrom schema_name \r\n"
                                                    "join utiliz_schema on schema_name.schema_name = utiliz_schema.schema_name\r\n"
                                                    "where utiliz = $1 \r\n  and not discontinued \r\norder by firma\r\n;");
        QTest::newRow("credential check") << db::statements::makeCredentialCheckQuery(&none)->sentText()
                                          << QByteArray("select count(*) as nr\r\nfrom emitent\r\nwhere emitent = $1\r\n"
                                                        "and operator_parola_sha =$2\r\n;");
        QTest::newRow("applications list") << db::statements::makeApplicationsQuery(&none)->sentText()
                                           << QByteArray("select distinct aplicatie\r\nfrom emitent_menuzav\r\nwhere emitent =$1;");
        QTest::newRow("operator row") << db::statements::makeOperatorRowQuery(&none)->sentText()
                                      << QByteArray("select *\r\nfrom emitent\r\nwhere emitent = $1 ;");
        QTest::newRow("o_login") << db::statements::makeLoginCall(&none)->sentText()
                                 << QByteArray("SELECT * FROM o_login($1, $2, $3)");
        QTest::newRow("o_preluare_curs_bnr") << db::statements::makeRateImportCall(&none)->sentText()
                                             << QByteArray("SELECT * FROM o_preluare_curs_bnr($1)");
    }
    void statementsAreSentAsStored()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, expected);
        QCOMPARE(sent, expected);
    }

    // Each row gives the column list for schema_name and the message Open must fail with. Kinds
    // are compared strictly: varchar or character with a length up to 65535 is a WideString, and
    // text, varchar without a length or a longer varchar is a WideMemo. The length itself need not
    // agree with the declared one.
    void typeRules_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("error"); // empty: the list opens
        QTest::newRow("the columns as the program expects them") << managementColumns << QString();
        // replace() changes the string it is called on, so every variant starts from a copy of
        // managementColumns, which stays intact for the other rows.
        QTest::newRow("character(n) and longer lengths bind") << QString(managementColumns)
                                                                    .replace(QStringLiteral("firma varchar(50)"), QStringLiteral("firma character(60)"))
                                                                    .replace(QStringLiteral("grup varchar(50)"), QStringLiteral("grup varchar(65535)"))
                                                              << QString();
        QTest::newRow("varchar without length is a memo") << QString(managementColumns).replace(QStringLiteral("ip_adr text"), QStringLiteral("ip_adr varchar"))
                                                          << QString();
        // Binding goes from the declared fields to the result, so columns nobody declared are
        // passed over. The next row shows the opposite direction: a declared field without its
        // column is an error.
        QTest::newRow("extra columns change nothing") << managementColumns + QStringLiteral(", extra int, alta text") << QString();
        QTest::newRow("missing sediu") << QString(managementColumns).replace(QStringLiteral("sediu varchar(50), "), QString())
                                       << "dsSchemaName: Field 'sediu' not found";
        QTest::newRow("ip_adr with a length") << QString(managementColumns).replace(QStringLiteral("ip_adr text"), QStringLiteral("ip_adr varchar(200)"))
                                              << "dsSchemaName: Type mismatch for field 'ip_adr', expecting: WideMemo actual: WideString";
        QTest::newRow("firma as text") << QString(managementColumns).replace(QStringLiteral("firma varchar(50)"), QStringLiteral("firma text"))
                                       << "dsSchemaName: Type mismatch for field 'firma', expecting: WideString actual: WideMemo";
        // Marks the upper limit: grup as varchar(65535) still binds as WideString in an earlier
        // row, while varchar(70000) is taken for a long text and refused.
        QTest::newRow("varchar above 65535 is long text") << QString(managementColumns).replace(QStringLiteral("grup varchar(50)"), QStringLiteral("grup varchar(70000)"))
                                                          << "dsSchemaName: Type mismatch for field 'grup', expecting: WideString actual: WideMemo";
        QTest::newRow("boolean as integer") << QString(managementColumns).replace(QStringLiteral("da_nu_multi_firma boolean not null default false"), QStringLiteral("da_nu_multi_firma integer"))
                                            << "dsSchemaName: Type mismatch for field 'da_nu_multi_firma', expecting: Boolean actual: Integer";
    }
    void typeRules()
    {
        QFETCH(QString, columns);
        QFETCH(QString, error);
        PgCluster &cluster = PgCluster::instance();
        // The select grant is needed because the connection under test logs in as zav, while the
        // tables are made and filled through the cluster's own access.
        ZavDatabases::freshDatabase(QStringLiteral("kez_variant"),
                     QStringLiteral("create table schema_name (%1);\n"
                                    "create table utiliz_schema (utiliz varchar(50), schema_name varchar(50));\n"
                                    "insert into utiliz_schema values ('ana', 'f1');\n"
                                    "grant select on schema_name, utiliz_schema to zav;")
                         .arg(columns));
        // As long a name as the column takes, up to 60 characters.
        cluster.exec(QStringLiteral("kez_variant"),
                     QStringLiteral("insert into schema_name (schema_name, firma) values ('f1', repeat('F', "
                                    "coalesce((select least(character_maximum_length, 60) from information_schema.columns "
                                    "where table_name = 'schema_name' and column_name = 'firma'), 60)))"));
        // Read back from the server to have an independent value. It is 50 characters for
        // varchar(50) and 60 for character(60). For a column without a length the result is also
        // 60, since PostgreSQL's least() ignores a null argument.
        const QString stored = cluster.scalar(QStringLiteral("kez_variant"), QStringLiteral("select firma from schema_name"));

        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAt(con, QStringLiteral("kez_variant"));
        auto query = db::statements::makeSchemaNameQuery(&con);
        query->ParamByName(QStringLiteral("utiliz")).setValue(QStringLiteral("ana"));
        if (error.isEmpty()) {
            query->Open();
            QCOMPARE(query->recordCount(), 1);
            // A value longer than the field's declared size is kept whole.
            QCOMPARE(query->FieldByName(QStringLiteral("firma")).AsWideString(), stored);
            // Guards the set-up: if the name had been stored shorter than 50 characters, the
            // comparison above would pass without showing that long values arrive whole.
            QVERIFY(stored.size() >= 50);
        } else {
            QCOMPARE(errorOf([&] { query->Open(); }), error);
            // The mismatch is found after the statement has reached the server, while the fields
            // are being bound. The query therefore goes back to closed, but the connection that
            // Open had to make stays up for other queries.
            QVERIFY(!query->isActive());
            QVERIFY(con.isConnected());
        }
    }

    // Each row supplies a complete o_login definition with the values the four output parameters
    // must then hold. Outputs are assigned by column position, whatever names the function gives
    // them.
    void storedFunctionOutputsByPosition_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QVariant>("danusuperlogin");
        QTest::addColumn<QVariant>("logedIn");
        QTest::addColumn<QString>("logErr");
        QTest::addColumn<QString>("days");
        QTest::newRow("outputs in their usual order")
            << "create function o_login(pemitent text, pparola text, pparolasha text, out danusuperlogin boolean, "
               "out loged_in boolean, out log_err text, out nrzileramasevalabilitateparola integer) "
               "language sql as $$ select true, false, 'blocat: ' || pemitent, 7 $$"
            << QVariant(true) << QVariant(false) << "blocat: ana" << "7";
        // Traces the rule with swapped names: the function's first output is loged_in = false, and
        // it lands in danusuperlogin because that is the first output parameter. A varchar(20) is
        // accepted for the text output, nrzile fills the fourth place under another name, and the
        // fifth column is dropped.
        QTest::newRow("another order fills by position")
            << "create function o_login(pemitent text, pparola text, pparolasha text, out loged_in boolean, "
               "out danusuperlogin boolean, out log_err varchar(20), out nrzile integer, out extra text) "
               "language sql as $$ select false, true, 'x', 12, 'ignored' $$"
            << QVariant(false) << QVariant(true) << "x" << "12";
        // The logical outputs must come back as invalid QVariants and not as false, so a caller
        // can tell "no answer" from "refused".
        QTest::newRow("nulls give null")
            << "create function o_login(pemitent text, pparola text, pparolasha text, out danusuperlogin boolean, "
               "out loged_in boolean, out log_err text, out nrzileramasevalabilitateparola integer) "
               "language sql as $$ select null::boolean, null::boolean, null::text, null::integer $$"
            << QVariant() << QVariant() << QString() << QString();
    }
    void storedFunctionOutputsByPosition()
    {
        QFETCH(QString, function);
        QFETCH(QVariant, danusuperlogin);
        QFETCH(QVariant, logedIn);
        QFETCH(QString, logErr);
        QFETCH(QString, days);
        ZavDatabases::freshCompany(QStringLiteral("firma_fn"));
        // The fresh company already has an o_login, and PostgreSQL cannot replace a function whose
        // output columns differ, so the old one is dropped first. Its privileges go with it, hence
        // the new grant for zav.
        PgCluster::instance().exec(QStringLiteral("firma_fn"),
                                   QStringLiteral("drop function o_login(text, text, text);\n") + function
                                       + QStringLiteral(";\ngrant execute on all functions in schema public to zav;"));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_fn"));
        auto login = db::statements::makeLoginCall(&con);
        login->ParamByName(QStringLiteral("pEmitent")).setValue(QStringLiteral("ana"));
        login->ParamByName(QStringLiteral("pParola")).setValue(QStringLiteral("p"));
        login->ParamByName(QStringLiteral("pParolaSHA")).setValue(QStringLiteral("d"));
        login->Execute();
        QCOMPARE(login->ParamByName(QStringLiteral("danusuperlogin")).Value(), danusuperlogin);
        QCOMPARE(login->ParamByName(QStringLiteral("loged_in")).Value(), logedIn);
        QCOMPARE(login->ParamByName(QStringLiteral("log_err")).AsString(), logErr);
        QCOMPARE(login->ParamByName(QStringLiteral("nrzileramasevalabilitateparola")).AsString(), days);
        // AsString() gives an empty text for a null, so the comparison above cannot tell the two
        // apart. The null row is the one with an empty expected text, so IsNull() must be true
        // there and false in the other rows.
        QCOMPARE(login->ParamByName(QStringLiteral("log_err")).IsNull(), logErr.isEmpty());
    }

    // The third output is an integer where a text is expected. loged_in is the second output, and
    // the function returns true for it, so its staying null shows that the types are checked
    // before the first value is copied, and not one output at a time.
    void integerThirdOutputIsRefused()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_fn"));
        PgCluster::instance().exec(QStringLiteral("firma_fn"),
                                   QStringLiteral("drop function o_login(text, text, text);\n"
                                                  "create function o_login(pemitent text, pparola text, pparolasha text, "
                                                  "out danusuperlogin boolean, out loged_in boolean, out log_err integer, "
                                                  "out nrzile integer) language sql as $$ select true, true, 3, 4 $$;\n"
                                                  "grant execute on all functions in schema public to zav;"));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_fn"));
        auto login = db::statements::makeLoginCall(&con);
        QCOMPARE(errorOf([&] { login->Execute(); }),
                 QStringLiteral("DataType of log_err output parameter does not correspond to the type returned by query"));
        QVERIFY(login->ParamByName(QStringLiteral("loged_in")).IsNull()); // nothing was copied
    }

    void voidFunctionRunsAndMissingFunctionFails()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_fn"));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_fn"));
        auto import = db::statements::makeRateImportCall(&con);
        import->ParamByName(QStringLiteral("pfisierxml")).setValue(QStringLiteral("<?xml version=\"1.0\"?><a>ă</a>"));
        import->Execute();
        // The text is read through the cluster and not through the connection that sent it. The
        // letter ă makes this a check of the character encoding on the way to the server as well.
        QCOMPARE(PgCluster::instance().scalar(QStringLiteral("firma_fn"), QStringLiteral("select document::text from curs_bnr_primit")),
                 QStringLiteral("<?xml version=\"1.0\"?><a>ă</a>"));
        // The same call object is executed again after its function has gone. The server's own
        // message must reach the caller, and an error in a statement must not cost the connection.
        PgCluster::instance().exec(QStringLiteral("firma_fn"), QStringLiteral("drop function o_preluare_curs_bnr(text)"));
        const QString message = errorOf([&] { import->Execute(); });
        QVERIFY2(message.contains(QStringLiteral("o_preluare_curs_bnr")) && message.contains(QStringLiteral("does not exist")),
                 qPrintable(message));
        QVERIFY(con.isConnected());
    }

    // Each row describes a table with a different way to identify a row, and the same edit must
    // reach ana's row in all of them. The indexes text runs before the two rows are inserted.
    void postFindsTheRowByItsKey_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("indexes");
        QTest::newRow("primary key") << "emitent varchar(100) primary key, operator_parola varchar(20), operator_parola_sha text"
                                     << "";
        // Both operators share nr, so only the index on emitent can find one row.
        QTest::newRow("unique index sorting first")
            << "emitent varchar(100) not null, operator_parola varchar(20), operator_parola_sha text, nr int"
            << "create unique index b_nr on emitent (nr, operator_parola_sha); create unique index a_emitent on emitent (emitent);";
        // With no unique index the key is made of the columns that are not long: emitent and
        // operator_parola. The latter is null in both rows, and since "null = null" is not true in
        // SQL, a plain equality would find 0 records here.
        QTest::newRow("every column not of a long type, null matched")
            << "emitent varchar(100) not null, operator_parola varchar(20), operator_parola_sha text" << "";
    }
    void postFindsTheRowByItsKey()
    {
        QFETCH(QString, table);
        QFETCH(QString, indexes);
        PgCluster &cluster = PgCluster::instance();
        ZavDatabases::freshDatabase(QStringLiteral("firma_post"),
                     QStringLiteral("create table emitent (%1);\n%2\n"
                                    "insert into emitent (emitent, operator_parola_sha) values ('ana', 'vechi'), ('ion', 'vechi');\n"
                                    "grant select, update on emitent to zav;")
                         .arg(table, indexes));

        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_post"));
        auto row = db::statements::makeOperatorRowQuery(&con);
        row->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        row->Open();
        // Edit, set, Post is the required order. A value that is set shows at once in the open
        // row, reaches the server with Post, and Post ends the edit mode when it succeeds.
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        QCOMPARE(row->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString(), QStringLiteral("nou"));
        row->Post();
        QVERIFY(!row->isEditing());
        QCOMPARE(row->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString(), QStringLiteral("nou"));
        // ion's row starts with the same digest as ana's, so an update that matched on the old
        // value without the key would show up here.
        QCOMPARE(cluster.column(QStringLiteral("firma_post"), QStringLiteral("select emitent || '=' || operator_parola_sha from emitent order by 1")),
                 (QStringList{"ana=nou", "ion=vechi"}));
        // operator_parola was not edited and must still be null in both rows. Writing unchanged
        // columns back as empty texts would lower this count.
        QVERIFY(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select count(*) from emitent where operator_parola is null")) == u"2");

        // Once more on the same connection: the key look-up is kept, the old value is the written one.
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou2"));
        row->Post();
        // Passes only if the row kept "nou" as its old value after the first Post. A comparison
        // with "vechi", the value first read, would find no record.
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select operator_parola_sha from emitent where emitent = 'ana'")),
                 QStringLiteral("nou2"));
    }

    // The write-back also requires each changed column to hold its value as read: a change
    // made elsewhere since then is never overwritten, while a change to another column is kept.
    void postRequiresTheChangedColumnsAsRead_data()
    {
        QTest::addColumn<QString>("asRead");        // operator_parola_sha when the row was read
        QTest::addColumn<QString>("elsewhere");     // the change made on another connection
        QTest::addColumn<QString>("postedRecords"); // "1" or the count in the error
        QTest::addColumn<QString>("after");         // operator_parola_sha || '/' || operator_parola
        QTest::newRow("digest changed elsewhere") << "'vechi'" << "set operator_parola_sha = 'mai nou'" << "0"
                                                  << "mai nou/-";
        QTest::newRow("digest set elsewhere where it was null") << "null" << "set operator_parola_sha = 'mai nou'" << "0"
                                                                << "mai nou/-";
        QTest::newRow("digest cleared elsewhere") << "'vechi'" << "set operator_parola_sha = null" << "0" << "-/-";
        // The other connection writes the row again but with an equal value. The post goes
        // through, so what counts is the column's value and not whether the row was touched in
        // between.
        QTest::newRow("digest written again with its own value") << "'vechi'" << "set operator_parola_sha = 'vechi'"
                                                                 << "1" << "nou/-";
        // operator_parola is not part of the edit, so its new value does not stand in the way, and
        // it survives beside the new digest: "nou/alta".
        QTest::newRow("another column changed elsewhere") << "'vechi'" << "set operator_parola = 'alta'" << "1"
                                                          << "nou/alta";
        // "set emitent = emitent" changes no value; it merely fills the place of an update. What
        // is checked is that a column read as null, and still null, counts as unchanged.
        QTest::newRow("null as read, nothing changed") << "null" << "set emitent = emitent" << "1" << "nou/-";
    }
    void postRequiresTheChangedColumnsAsRead()
    {
        QFETCH(QString, asRead);
        QFETCH(QString, elsewhere);
        QFETCH(QString, postedRecords);
        QFETCH(QString, after);
        PgCluster &cluster = PgCluster::instance();
        ZavDatabases::freshDatabase(QStringLiteral("firma_post"),
                     QStringLiteral("create table emitent (emitent varchar(100) primary key, operator_parola varchar(20), "
                                    "operator_parola_sha text);\n"
                                    "insert into emitent values ('ana', null, %1), ('ion', null, 'vechi');\n"
                                    "grant select, update on emitent to zav;")
                         .arg(asRead));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_post"));
        auto row = db::statements::makeOperatorRowQuery(&con);
        row->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        row->Open();
        // Must stand between Open and Post: the open row still holds the earlier value, and the
        // server already has the other one.
        cluster.exec(QStringLiteral("firma_post"), QStringLiteral("update emitent %1 where emitent = 'ana'").arg(elsewhere));
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        if (postedRecords == u"1") {
            row->Post();
            QVERIFY(!row->isEditing());
        } else {
            // The count in the message is the number of rows that matched both the key and the old
            // value of the changed column. With the digest now "mai nou" and "vechi" expected,
            // that is 0.
            QCOMPARE(errorOf([&] { row->Post(); }), QStringLiteral("Update failed. Found %1 records").arg(postedRecords));
            // A failed Post leaves the edit pending. The caller has to post again or give it up
            // with cancel().
            QVERIFY(row->isEditing());
        }
        // Nulls are shown as "-", because joining a null with || would turn the whole text into
        // null. The %1 is filled separately for ana and for ion, and arg() returns a new string,
        // so the template stays usable.
        const QString state = QStringLiteral("select coalesce(operator_parola_sha, '-') || '/' || coalesce(operator_parola, '-') "
                                             "from emitent where emitent = '%1'");
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), state.arg(QStringLiteral("ana"))), after);
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), state.arg(QStringLiteral("ion"))), QStringLiteral("vechi/-"));
    }

    // Changed columns of types without an equality operator are compared as read too.
    void postComparesTypesWithoutEquality()
    {
        // PostgreSQL has no "=" for json or point, so a condition written with it would be an
        // error of the statement and not a mismatch. Both columns are edited in the first Post,
        // then one at a time, to show that the comparison works for either type.
        PgCluster &cluster = PgCluster::instance();
        ZavDatabases::freshDatabase(QStringLiteral("firma_post"),
                     QStringLiteral("create table semne (id int primary key, j json, p point);\n"
                                    "insert into semne values (1, '{\"a\": 1}', '(1,2)');\n"
                                    "grant select, update on semne to zav;"));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_post"));
        // The query is built by hand, since the table belongs to this test alone. The declared
        // fields are the two columns to be edited; id is in the result without being declared.
        db::PgQuery query(QStringLiteral("dsSemne"), &con, QStringList{QStringLiteral("select * from semne")},
                          std::vector<db::PgParam>{},
                          std::vector<db::FieldDef>{{QStringLiteral("j"), db::FieldKind::WideMemo, 0, false},
                                                    {QStringLiteral("p"), db::FieldKind::Unknown, 0, false}});
        const QString state = QStringLiteral("select j::text || ' ' || p::text from semne");
        query.Open();
        query.Edit();
        query.FieldByName(QStringLiteral("j")).setValue(QStringLiteral("{\"a\": 2}"));
        query.FieldByName(QStringLiteral("p")).setValue(QStringLiteral("(3,4)"));
        query.Post();
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), state), QStringLiteral("{\"a\": 2} (3,4)"));

        // The point alone changed elsewhere: its comparison as text finds the row changed.
        cluster.exec(QStringLiteral("firma_post"), QStringLiteral("update semne set p = '(5,6)'"));
        query.Edit();
        query.FieldByName(QStringLiteral("p")).setValue(QStringLiteral("(7,8)"));
        QCOMPARE(errorOf([&] { query.Post(); }), QStringLiteral("Update failed. Found 0 records"));
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), state), QStringLiteral("{\"a\": 2} (5,6)"));
        // The refused Post left the edit open. cancel() drops the pending "(7,8)" so that the next
        // Edit starts from the values as read.
        query.cancel();

        cluster.exec(QStringLiteral("firma_post"), QStringLiteral("update semne set j = '{\"a\": 3}'"));
        query.Edit();
        query.FieldByName(QStringLiteral("j")).setValue(QStringLiteral("{\"a\": 4}"));
        // After the cancel the row still holds "(3,4)" for p, while the server has "(5,6)". p is
        // not changed in this edit and is not compared, so the refusal comes from j, read as 2 and
        // now 3.
        QCOMPARE(errorOf([&] { query.Post(); }), QStringLiteral("Update failed. Found 0 records"));
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), state), QStringLiteral("{\"a\": 3} (5,6)"));
    }

    // The server may store a value other than the text sent; the row keeps the stored text as
    // read, so a second write-back of the same open row finds it.
    void postKeepsTheValueTheServerStored_data()
    {
        QTest::addColumn<QString>("type");
        // The field kind travels through the data table as an int, a type Qt Test can store
        // without registration, and is cast back when the query is built.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("initial"); // SQL literal
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("second");
        using K = db::FieldKind;
        // jsonb does not keep the text it is given: keys are reordered and spacing is normalised,
        // so the typed and the stored text differ although the value is the same.
        QTest::newRow("jsonb spacing and order") << "jsonb" << int(K::WideMemo) << "'{}'" << "{\"b\":2,  \"a\":1}"
                                                 << "{\"a\": 1, \"b\": 2}" << "{\"a\": 3}";
        QTest::newRow("numeric scale") << "numeric(10,2)" << int(K::FMTBcd) << "0" << "1.5" << "1.50" << "2.25";
        // Seven characters are typed into a varchar(3). PostgreSQL cuts the excess without an
        // error because it consists of blanks, and "ab " with one blank remains.
        QTest::newRow("varchar excess blanks") << "varchar(3)" << int(K::WideString) << "'x'" << "ab     " << "ab "
                                               << "cd";
        // timestamp(0) keeps whole seconds and rounds, so 05.6 is stored as 06. An old value of
        // 05.6 would not equal it at the second write-back.
        QTest::newRow("timestamp precision") << "timestamp(0)" << int(K::DateTime) << "'2026-01-01'"
                                             << "2026-01-02 03:04:05.6" << "2026-01-02 03:04:06" << "2026-01-03 00:00:00";
        // character without a length is compared with its own equality, which ignores the
        // trailing blanks that its cast to text would drop from one side only.
        QTest::newRow("character without a length, trailing blanks") << "bpchar" << int(K::WideMemo) << "'x  '"
                                                                    << "ab  " << "ab  " << "cd";
    }
    void postKeepsTheValueTheServerStored()
    {
        QFETCH(QString, type);
        QFETCH(int, kind);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, second);
        PgCluster &cluster = PgCluster::instance();
        ZavDatabases::freshDatabase(QStringLiteral("firma_post"),
                     QStringLiteral("create table valori (id int primary key, v %1);\n"
                                    "insert into valori values (1, %2), (2, %2);\n"
                                    "grant select, update on valori to zav;")
                         .arg(type, initial));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_post"));
        // "order by id" makes row 1 the current row after opening; row 2 has the same initial
        // value and serves as the control. The string kind alone gets a size, 3, to agree with
        // varchar(3).
        db::PgQuery query(QStringLiteral("dsValori"), &con, QStringList{QStringLiteral("select * from valori order by id")},
                          std::vector<db::PgParam>{},
                          std::vector<db::FieldDef>{{QStringLiteral("v"), static_cast<db::FieldKind>(kind),
                                                     kind == int(db::FieldKind::WideString) ? 3 : 0, false}});
        query.Open();
        query.Edit();
        query.FieldByName(QStringLiteral("v")).setValue(typed);
        query.Post();
        // Right after Post the field already shows what the server stored, without the query being
        // opened again.
        QCOMPARE(query.FieldByName(QStringLiteral("v")).AsWideString(), stored);

        // The second edit is the real test. Had the row kept "ab     " as typed, the condition on
        // the old value would look for seven characters where three are stored, and Post would
        // fail with 0 records.
        query.Edit();
        query.FieldByName(QStringLiteral("v")).setValue(second);
        query.Post();
        QVERIFY(!query.isEditing());
        // The comparison is left to the server, which reads the literal in the column's own type.
        // This avoids depending on how each type is printed; a true result arrives as the text
        // "t".
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select v = %1 from valori where id = 1")
                                                                    .arg(QStringLiteral("'") + second + QStringLiteral("'"))),
                 QStringLiteral("t"));
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select v = %1 from valori where id = 2").arg(initial)),
                 QStringLiteral("t"));
    }

    void postFailures()
    {
        // Each table leads to a different refusal: emitent loses its row, geamani has nothing but
        // long columns, dubluri has no index and two equal rows, and nule has a unique index that
        // a null makes ambiguous.
        PgCluster &cluster = PgCluster::instance();
        ZavDatabases::freshDatabase(QStringLiteral("firma_post"),
                     QStringLiteral("create table emitent (emitent varchar(100) primary key, operator_parola varchar(20), operator_parola_sha text);\n"
                                    "create table geamani (emitent text, operator_parola text, operator_parola_sha text);\n"
                                    "create table dubluri (emitent varchar(100), operator_parola varchar(20), operator_parola_sha text);\n"
                                    "create table nule (emitent varchar(100), operator_parola varchar(20), operator_parola_sha text);\n"
                                    "create unique index nule_cheie on nule (emitent, operator_parola);\n"
                                    "insert into emitent values ('ana', null, 'vechi');\n"
                                    "insert into geamani values ('ana', null, 'vechi');\n"
                                    "insert into dubluri values ('ana', null, 'vechi'), ('ana', null, 'vechi');\n"
                                    "insert into nule values ('ana', null, 'vechi'), ('ana', null, 'vechi');\n"
                                    "grant select, update on emitent, geamani, dubluri, nule to zav;"));
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_post"));

        // The row was deleted after it was read: nothing changes, the edit stays pending.
        auto row = db::statements::makeOperatorRowQuery(&con);
        row->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        row->Open();
        cluster.exec(QStringLiteral("firma_post"), QStringLiteral("delete from emitent"));
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        // A deleted row gives the same message as a changed one: in both cases the condition
        // matches nothing.
        QCOMPARE(errorOf([&] { row->Post(); }), QStringLiteral("Update failed. Found 0 records"));
        QVERIFY(row->isEditing());

        // Builds the same query over another table. The declared field is just the digest, so the
        // differing types of the other columns do not stop the query from opening. The query keeps
        // the name dsEmitent for all the tables, which the last message of this test shows.
        auto fromTable = [&](const QString &table) {
            return std::make_unique<db::PgQuery>(
                QStringLiteral("dsEmitent"), &con, QStringList{QStringLiteral("select * from ") + table},
                std::vector<db::PgParam>{},
                std::vector<db::FieldDef>{{QStringLiteral("operator_parola_sha"), db::FieldKind::WideMemo, 0, false}});
        };
        // Only long columns: no key can be formed.
        auto twins = fromTable(QStringLiteral("geamani"));
        twins->Open();
        twins->Edit();
        twins->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        // There is no index, and all three columns are of type text. Long columns are left out
        // when the key is put together from the columns, so nothing remains to identify the row
        // by, even though the table holds a single row.
        QCOMPARE(errorOf([&] { twins->Post(); }), QStringLiteral("Key fields not found"));
        QVERIFY(twins->isEditing());

        // Two rows alike in every key column: the change is refused and nothing is written.
        auto doubles = fromTable(QStringLiteral("dubluri"));
        doubles->Open();
        doubles->Edit();
        doubles->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        QCOMPARE(errorOf([&] { doubles->Post(); }), QStringLiteral("Update failed. Found 2 records"));
        // Reads the committed state: both rows must still hold the old digest, so the change that
        // matched two rows was not kept for either of them.
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select count(*) from dubluri where operator_parola_sha = 'vechi'")),
                 QStringLiteral("2"));
        // The connection is usable afterwards (no transaction left open).
        doubles->Close();
        doubles->Open();
        QCOMPARE(doubles->recordCount(), 2);

        // A unique index whose key holds a NULL in this row finds both rows: refused, nothing written.
        auto nulls = fromTable(QStringLiteral("nule"));
        nulls->Open();
        nulls->Edit();
        nulls->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("nou"));
        // A unique index treats nulls as different from each other, which is why the table accepts
        // two rows ('ana', null). The key look-up does match null with null, so the index that
        // should find one row finds two.
        QCOMPARE(errorOf([&] { nulls->Post(); }), QStringLiteral("Update failed. Found 2 records"));
        QCOMPARE(cluster.scalar(QStringLiteral("firma_post"), QStringLiteral("select string_agg(operator_parola_sha, ',') from nule")),
                 QStringLiteral("vechi,vechi"));

        // Outside edit mode a field cannot be set.
        QCOMPARE(errorOf([&] { doubles->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("x")); }),
                 QStringLiteral("dsEmitent: Dataset not in edit or insert mode"));
    }

    // A write-back changes the one row it read or nothing, whatever key it found: the rows
    // read "(7,same,1)" before, and the row with x = 1 is edited.
    void postChangesOneRowOrNothing_data()
    {
        QTest::addColumn<QString>("schema");    // after: create table item (...)
        QTest::addColumn<QString>("rows");      // inserted into item
        QTest::addColumn<QString>("afterward"); // statements run one by one (may fail)
        QTest::addColumn<QString>("posted");    // "1", or the count in the error
        // A concurrent build over two rows with code 7 fails on the duplicate, and PostgreSQL
        // leaves the index in its catalogue marked as not valid. This produces a unique index that
        // says nothing about the rows.
        const QString failedConcurrentIndex = QStringLiteral("create unique index concurrently a_code on item (code)");
        // The index is left behind invalid, as the failed build leaves it; it holds for none
        // of the rows.
        QTest::newRow("invalid unique index, rows told apart by another column")
            << "code int, name text, x int" << "(7, 'same', 1), (7, 'same', 2)" << failedConcurrentIndex << "1";
        // x is 1 in both rows here, so no column separates them. One is read because of the
        // query's "limit 1", but the write-back finds two and must refuse.
        QTest::newRow("invalid unique index, rows alike in every column")
            << "code int, name text, x int" << "(7, 'same', 1), (7, 'same', 1)" << failedConcurrentIndex << "2";
        QTest::newRow("invalid unique index sorting before a valid one")
            << "code int, name text, x int" << "(7, 'same', 1), (7, 'same', 2)"
            << failedConcurrentIndex + QStringLiteral(";create unique index b_x on item (x)") << "1";
        // The child's row shares the parent's key, which covers the parent's own rows alone.
        QTest::newRow("inheritance, a child row sharing the key")
            << "code int primary key, name text, x int" << "(7, 'same', 1)"
            << "create table item_child () inherits (item);insert into item_child values (7, 'same', 2)" << "1";
        // point has no equality operator: the key of every column compares it as text.
        QTest::newRow("no key, a point column") << "code int, name text, x int, p point"
                                                << "(7, 'same', 1, '(1,2)'), (7, 'same', 2, '(1,2)')" << "" << "1";
        // With the points and all other columns equal, comparing as text still finds both rows, so
        // the change is refused as it would be for ordinary types.
        QTest::newRow("no key, a point column, rows alike in every column")
            << "code int, name text, x int, p point" << "(7, 'same', 1, '(1,2)'), (7, 'same', 1, '(1,2)')" << "" << "2";
        QTest::newRow("valid primary key (control)") << "code int primary key, name text, x int"
                                                     << "(7, 'same', 1), (8, 'same', 2)" << "" << "1";
        // Its rows live in the partitions: the UPDATE must reach them.
        QTest::newRow("partitioned table with a primary key (control)")
            << "code int, name text, x int, primary key (code, x)) partition by list (x" << ""
            << "create table item_1 partition of item for values in (1);"
               "create table item_2 partition of item for values in (2);"
               "insert into item values (7, 'same', 1), (7, 'same', 2)"
            << "1";
    }
    void postChangesOneRowOrNothing()
    {
        QFETCH(QString, schema);
        QFETCH(QString, rows);
        QFETCH(QString, afterward);
        QFETCH(QString, posted);
        PgCluster &cluster = PgCluster::instance();
        const QString database = QStringLiteral("firma_post");
        // The partitioned case relies on this template's closing parenthesis: its text ends in
        // "partition by list (x", and the ")" added here completes it. Its rows text is empty
        // because no partition exists yet at this moment, so the insert follows later among the
        // afterward statements.
        ZavDatabases::freshDatabase(database, QStringLiteral("create table item (%1);\n%2\n")
                                                  .arg(schema, rows.isEmpty() ? QString()
                                                                              : QStringLiteral("insert into item values %1;").arg(rows)));
        // The statements are sent one at a time because PostgreSQL refuses a concurrent index
        // build inside a transaction, and several statements sent as one text share one.
        for (const QString &statement : afterward.split(u';', Qt::SkipEmptyParts)) {
            try {
                cluster.exec(database, statement);
            } catch (const std::runtime_error &) {
                // The concurrent build is the one statement expected to fail. A failure of any
                // other means the set-up is broken and ends the test.
                QVERIFY2(statement.contains(QStringLiteral("concurrently")), qPrintable(statement));
            }
        }
        // Granted after the afterward statements, so that child tables and partitions made by them
        // are covered too.
        cluster.exec(database, QStringLiteral("grant select, update on all tables in schema public to zav"));
        // Confirms that the failed build really left an invalid index behind. Without it the case
        // would quietly turn into an ordinary table without a key.
        if (afterward.contains(QStringLiteral("concurrently"))) {
            QCOMPARE(cluster.scalar(database, QStringLiteral("select indisvalid from pg_index where indexrelid = 'a_code'::regclass")),
                     QStringLiteral("f"));
        }
        // Casting the table alias to text gives a whole row such as "(7,same,1)". Sorting by that
        // text keeps the result independent of the physical order, which an update can change.
        const QString everyRow = QStringLiteral("select string_agg(t::text, ' ' order by t::text) from item t");
        const QString before = cluster.scalar(database, everyRow);

        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, database);
        db::PgQuery item(QStringLiteral("dsItem"), &con, QStringList{QStringLiteral("select * from item where x = 1 limit 1")},
                         std::vector<db::PgParam>{},
                         std::vector<db::FieldDef>{{QStringLiteral("name"), db::FieldKind::WideMemo, 0, false}});
        item.Open();
        QCOMPARE(item.recordCount(), 1);
        item.Edit();
        item.FieldByName(QStringLiteral("name")).setValue(QStringLiteral("edited"));
        if (posted == u"1") {
            QCOMPARE(errorOf([&] { item.Post(); }), QStringLiteral("<no error>"));
            QVERIFY(!item.isEditing());
            // Exactly the row read changed.
            QCOMPARE(cluster.scalar(database, QStringLiteral("select count(*) from item where name = 'edited'")), QStringLiteral("1"));
            QCOMPARE(cluster.scalar(database, QStringLiteral("select count(*) from item where name = 'edited' and x = 1")),
                     QStringLiteral("1"));
            // Undoing the edit in the text must give back the earlier state exactly:
            // "(7,edited,1)" becomes "(7,same,1)" again. This shows that no other column and no
            // other row changed. The sort uses the replaced text too, or the order could differ
            // from the one in before.
            QCOMPARE(cluster.scalar(database, QStringLiteral("select string_agg(replace(t::text, 'edited', 'same'), ' ' "
                                                             "order by replace(t::text, 'edited', 'same')) from item t")),
                     before);
        } else {
            QCOMPARE(errorOf([&] { item.Post(); }), QStringLiteral("Update failed. Found %1 records").arg(posted));
            QVERIFY(item.isEditing());
            QCOMPARE(cluster.scalar(database, everyRow), before);
        }
        // No transaction is left open on the connection.
        const db::PgResultPtr status = con.exec("select count(*) from item where name = 'edited'", {});
        // Asked on the connection under test, which would see its own uncommitted change. A 0
        // after a refusal therefore shows that the change was undone, and not just hidden from the
        // cluster's separate access.
        QCOMPARE(QByteArray(db::pq().PQgetvalue(status.get(), 0, 0)), posted == u"1" ? QByteArray("1") : QByteArray("0"));
        QCOMPARE(PQtransactionStatus(con.handle()), PQTRANS_IDLE);
    }

    // The server refuses the change, in the UPDATE itself or only when it is committed: the
    // server's error is the one shown, the row stays as it was, and the connection is left
    // out of any transaction, ready for the next statement.
    void postRefusedByTheServerLeavesNoTransaction_data()
    {
        QTest::addColumn<QString>("schema"); // after: create table item (...)
        QTest::addColumn<QString>("rows");   // inserted into item
        QTest::addColumn<QString>("error");  // how the error shown begins
        QTest::newRow("the UPDATE fails") << "code int primary key, name text check (name <> 'edited'), x int"
                                          << "(7, 'same', 1)" << "new row for relation \"item\" violates check constraint";
        // A deferred unique constraint is checked at commit time. The UPDATE gives row 7 the name
        // that row 8 already has and succeeds; the error appears when the transaction is
        // committed. Code that looked at the result of the UPDATE alone would report success.
        QTest::newRow("the COMMIT fails")
            << "code int primary key, name text unique deferrable initially deferred, x int"
            << "(7, 'same', 1), (8, 'edited', 2)" << "duplicate key value violates unique constraint";
    }
    void postRefusedByTheServerLeavesNoTransaction()
    {
        QFETCH(QString, schema);
        QFETCH(QString, rows);
        QFETCH(QString, error);
        PgCluster &cluster = PgCluster::instance();
        const QString database = QStringLiteral("firma_post");
        ZavDatabases::freshDatabase(database, QStringLiteral("create table item (%1);\ninsert into item values %2;\n"
                                                             "grant select, update on item to zav;")
                                                  .arg(schema, rows));
        const QString everyRow = QStringLiteral("select string_agg(t::text, ' ' order by t::text) from item t");
        const QString before = cluster.scalar(database, everyRow);

        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, database);
        db::PgQuery item(QStringLiteral("dsItem"), &con, QStringList{QStringLiteral("select * from item where x = 1")},
                         std::vector<db::PgParam>{},
                         std::vector<db::FieldDef>{{QStringLiteral("name"), db::FieldKind::WideMemo, 0, false}});
        item.Open();
        item.Edit();
        item.FieldByName(QStringLiteral("name")).setValue(QStringLiteral("edited"));
        const QString shown = errorOf([&] { item.Post(); });
        // Only the beginning is compared, as the server goes on with the name of the constraint,
        // which PostgreSQL chose itself.
        QVERIFY2(shown.startsWith(error), qPrintable(shown));
        QVERIFY(item.isEditing());
        QCOMPARE(cluster.scalar(database, everyRow), before);

        QVERIFY(con.isConnected());
        // After a failed statement a transaction stays open in an aborted state until it is rolled
        // back, and further statements are refused. The idle status and the select that follows
        // rule that out.
        QCOMPARE(PQtransactionStatus(con.handle()), PQTRANS_IDLE);
        const db::PgResultPtr after = con.exec("select count(*) from item", {});
        // The expected row count is taken from the test data by counting opening parentheses: one
        // for the first case and two for the second.
        QCOMPARE(QByteArray(db::pq().PQgetvalue(after.get(), 0, 0)), QByteArray::number(rows.count(u'(')));
    }

    // A value sent is zeroed in its own buffer, which every copy sharing it sees: a caller's
    // copy of a new password's digest no longer holds it once the statement has gone.
    void sentValuesAreZeroedWhereTheyLie()
    {
        const QByteArray digest = credentials::PasswordDigest(QStringLiteral("Noua parola")).toUtf8();
        QByteArray copy = digest; // shares the bytes, as a copy made on the way would
        QVERIFY(copy.isSharedWith(digest));
        // constData() is used because data() on a shared QByteArray would first make a private
        // copy, and the pointer would then lead to bytes that wipe() does not touch.
        const char *buffer = copy.constData();
        const qsizetype size = copy.size();
        // The list holds three kinds of value: one that shares the digest's buffer, a literal
        // whose bytes are static data of the program, and a missing value with no bytes at all.
        // wipe() has to get through all three.
        db::ParamValues values{copy, QByteArrayLiteral("t"), std::nullopt};
        db::wipe(values);
        QVERIFY(values.empty());
        // Reading through the pointer is still valid because digest and copy go on owning the
        // buffer after the list has been emptied.
        QCOMPARE(QByteArray(buffer, size), QByteArray(size, '\0'));
        QCOMPARE(digest, QByteArray(size, '\0'));

        // The same through a statement on the server.
        ZavDatabases::freshManagement();
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("zav_kez"));
        QByteArray sent = credentials::PasswordDigest(QStringLiteral("Alta parola")).toUtf8();
        const QByteArray kept = sent;
        // Moving hands the bytes over without copying them, so kept still refers to the very
        // buffer that is sent. This is what lets it see the zeroing afterwards.
        const db::PgResultPtr echoed = con.exec("select length($1::text)", {std::move(sent)});
        // The server reports the full length, which shows that the value was sent before it was
        // zeroed. kept.size() can still be used here because zeroing changes the bytes and not the
        // length.
        QCOMPARE(QByteArray(db::pq().PQgetvalue(echoed.get(), 0, 0)), QByteArray::number(kept.size()));
        QCOMPARE(kept, QByteArray(kept.size(), '\0'));
    }

#ifndef _WIN32
    // The fault relay is POSIX-only: this case runs in the Linux build.
    // A statement past its deadline leaves a thread that delivers the cancel request; the
    // program's exit waits for such threads, within a bound, and a request that is never
    // taken does not hold it longer.
    void cancelRequestsAreWaitedForWithinABound()
    {
        ZavDatabases::freshManagement();
        // The relay stands between the connection and the cluster, so it can interfere with a
        // chosen link while the server itself keeps working. The port set below sends the
        // connection through it.
        testsupport::FaultRelay relay(PgCluster::instance().port());
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("zav_kez"));
        con.setPort(relay.port());
        con.setPassword(ZavDatabases::serviceAccountPassword()); // the password file names the cluster's port
        con.setReplyTimeout(1);
        QCOMPARE(errorOf([&] { con.Open(); }), QStringLiteral("<no error>"));
        // Returns at once with true when no cancel thread is running. This makes sure that the
        // false expected further down comes from the request started in this test.
        QVERIFY(db::waitForCancelRequests(std::chrono::milliseconds(5000)));

        // The connection is link 1; the cancel request's own link, the next one, is taken in
        // and never answered.
        relay.arm(testsupport::FaultRelay::Fault::Drop, 2, 0);
        // The sleep of 30 seconds lasts far beyond the reply deadline set above. The connection is
        // closed at the deadline, because an answer arriving later would belong to a statement
        // already given up.
        QCOMPARE(errorOf([&] { con.exec("select pg_sleep(30)", {}); }),
                 QStringLiteral("con_ZAV: the server did not answer in time; the statement was cancelled and the "
                                "connection closed"));
        QVERIFY(!con.isConnected());
        QElapsedTimer waited;
        waited.start();
        // False means that the bound ran out while a thread was still waiting for its request to
        // be taken.
        QVERIFY(!db::waitForCancelRequests(std::chrono::milliseconds(300)));
        // The lower limit is a little under the 300 ms asked for, to allow for timer precision.
        // The upper one shows that the wait kept to its bound and did not follow the blocked
        // request.
        QVERIFY2(waited.elapsed() >= 250 && waited.elapsed() < 2000, qPrintable(QString::number(waited.elapsed())));
        // Confirms that the armed fault was met, that is, the cancel request did come through the
        // relay. Otherwise the timing above could have another cause.
        QVERIFY(relay.struck());

        // Once the request's link ends, the thread ends too.
        relay.settle();
        QVERIFY(db::waitForCancelRequests(std::chrono::milliseconds(5000)));
    }
#endif

#ifdef CANCEL_AT_EXIT_PROBE
    // A cancel thread that finishes after the exit's wait gave up, when OpenSSL's clean-up at
    // exit may already have run, leaves its TLS link as it is (the probe says how it tells).
    void lateCancelThreadLeavesItsLinkAtExit()
    {
        ZavDatabases::freshManagement();
        const db::ConnectionSecurity security = ZavDatabases::hardenedSecurity();
        // What happens during a process's exit cannot be observed from inside it, so a separate
        // program does the work and its output and exit status are examined.
        QProcess probe;
        // The probe's error output goes straight to this test's own, which leaves its standard
        // output with nothing but the one line compared below.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer ran;
        ran.start();
        probe.start(QStringLiteral(CANCEL_AT_EXIT_PROBE),
                    {PgCluster::instance().host(), QString::number(PgCluster::instance().port()),
                     ZavDatabases::serviceAccountPassword(), security.sslMode, security.channelBinding, security.sslRootCert});
        QVERIFY(probe.waitForFinished(30000));
        const QByteArray said = probe.readAllStandardOutput();
        // A crash in the probe's exit phase would be reported here as CrashExit, even if the
        // expected line had already been printed.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(said.trimmed(), QByteArray("link left alone"));
        QCOMPARE(probe.exitCode(), 0);
        // The exit waited its bound for the thread first.
        QVERIFY2(ran.elapsed() >= 2000, qPrintable(QString::number(ran.elapsed())));
    }
#endif

    // Two queries share one connection, one merely open and one with an edit pending. Closing the
    // connection must close both and drop the edit.
    void closingTheConnectionClosesEveryQueryOnIt()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p"), {QStringLiteral("Vorm")});
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_a"));
        auto menu = db::statements::makeApplicationsQuery(&con);   // the main window's
        auto row = db::statements::makeOperatorRowQuery(&con);     // the password window's
        menu->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        row->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        menu->Open();
        row->Open();
        row->Edit();
        row->FieldByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("pending"));
        con.Close();
        QVERIFY(!con.isConnected());
        QVERIFY(!menu->isActive());
        QVERIFY(!row->isActive());
        QVERIFY(!row->isEditing());
        // A closed query keeps its parameter values.
        QCOMPARE(menu->ParamByName(QStringLiteral("emitent")).AsString(), QStringLiteral("ana"));
        // Opening the query connects again and reads the row afresh. The original digest shows
        // that the text "pending" was discarded and not written when the connection closed.
        row->Open();
        QCOMPARE(row->FieldByName(QStringLiteral("operator_parola_sha")).AsWideString(),
                 credentials_digest_of_p());

        // Setting a property to the value it holds changes nothing; another value closes first.
        con.setDatabase(QStringLiteral("firma_a"));
        QVERIFY(row->isActive());
        // Any port other than the current one will do: nothing connects to it, and the change of
        // the property alone must close the connection and the query on it.
        con.setPort(con.port() + 1);
        QVERIFY(!row->isActive());
        QVERIFY(!con.isConnected());
    }

    void connectionRefusals()
    {
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QString());
        auto menu = db::statements::makeApplicationsQuery(&con);
        // The check is reached by opening a query, so a connection made on demand is refused in
        // the same way as one opened directly.
        QCOMPARE(errorOf([&] { menu->Open(); }), QStringLiteral("con_ZAV: no database name is set, so the connection is not made"));
        QVERIFY(!con.isConnected());

        pointAt(con, QStringLiteral("zav_kez"));
        con.setPort(0);
        // The two ports tried lie on either side of the accepted range: 0 just below 1, and 70000
        // above 65535.
        QCOMPARE(errorOf([&] { con.Open(); }), QStringLiteral("0 is not a valid port number: a port lies between 1 and 65535"));
        con.setPort(70000);
        QCOMPARE(errorOf([&] { con.Open(); }), QStringLiteral("70000 is not a valid port number: a port lies between 1 and 65535"));

        // Typed text can add no connection option: it stays one (bad) host name.
        pointAt(con, QStringLiteral("zav_kez"));
        con.setServer(QStringLiteral("127.0.0.1 dbname=postgres user=postgres"));
        QString message = errorOf([&] { con.Open(); });
        // The whole text comes back as the name of the server. Had the blanks split it into
        // options, the database and user would have been taken from it and the message would be
        // another one.
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1 dbname=postgres user=postgres")), qPrintable(message));
        QVERIFY(!con.isConnected());

        // A database that does not exist, and a company password the server refuses.
        pointAt(con, QStringLiteral("nu_exista"));
        message = errorOf([&] { con.Open(); });
        QVERIFY2(message.contains(QStringLiteral("database \"nu_exista\" does not exist")), qPrintable(message));
        // Writes a password file with a wrong second password, so that the server itself does the
        // refusing. The first keeps its right value.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), QStringLiteral("gresita"));
        pointAt(con, QStringLiteral("firma_a"));
        message = errorOf([&] { con.Open(); });
        // The right password file is restored before the message is checked. A failed check
        // returns from this function, and the tests after it would otherwise meet the wrong
        // password.
        ZavDatabases::writePasswordFile(ZavDatabases::serviceAccountPassword(), ZavDatabases::serviceAccountPassword());
        QVERIFY2(message.contains(QStringLiteral("password authentication failed for user \"zav\"")), qPrintable(message));
    }

    // A server that takes the connection and never answers ends in the connect deadline's
    // message, naming the server exactly as typed: a "%1" in it is not a place holder. The
    // server here is a folder holding a Unix socket that listens and never answers; on
    // Windows, where libpq takes no socket folder, a TCP port on 127.0.0.1 that does the
    // same (the wait for it on Winsock).
    void connectDeadlineNamesTheServerAsTyped()
    {
#ifdef _WIN32
        // Nothing here accepts the connection, but the operating system completes it for a
        // listening socket. The client therefore connects and then waits for a first answer that
        // does not come.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString server = QStringLiteral("127.0.0.1");
        const int port = silent.serverPort();
#else
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder's name contains "%1" literally, to show that a server name passes through the
        // message unchanged.
        const QString server = dir.filePath(QStringLiteral("db%1"));
        QVERIFY(QDir().mkdir(server));
        QLocalServer silent;
        // libpq takes a host that begins with a slash as a socket folder and looks there for
        // ".s.PGSQL." followed by the port. The number in this name and the port below must stay
        // the same.
        QVERIFY2(silent.listen(server + QStringLiteral("/.s.PGSQL.5432")), qPrintable(silent.errorString()));
        const int port = 5432;
#endif

        db::PgConnection con(QStringLiteral("con_KEZ"));
        pointAt(con, QStringLiteral("zav_kez"));
        con.setServer(server);
        con.setPort(port);
        con.setConnectTimeout(1);
        // The two-argument arg() fills both places in one pass, so the "%1" inside the server name
        // is left alone. Two arg() calls in a row would put the port into it, and the expected
        // text would be wrong.
        QCOMPARE(errorOf([&] { con.Open(); }), QStringLiteral("connection to server at \"%1\", port %2 failed: timeout expired")
                                                   .arg(server, QString::number(port)));
        QVERIFY(!con.isConnected());
    }

    void serverStoppedBetweenTwoStatements()
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p"), {QStringLiteral("Vorm")});
        db::PgConnection con(QStringLiteral("con_ZAV"));
        pointAt(con, QStringLiteral("firma_a"));
        auto menu = db::statements::makeApplicationsQuery(&con);
        menu->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        menu->Open();
        auto check = db::statements::makeCredentialCheckQuery(&con);
        check->ParamByName(QStringLiteral("emitent")).setValue(QStringLiteral("ana"));
        // No operator has this digest, so once the statement gets through, its count is 0. The
        // query is prepared but not yet run when the server goes away.
        check->ParamByName(QStringLiteral("operator_parola_sha")).setValue(QStringLiteral("x"));

        // A cluster started outside this program (the Windows tests under Wine) cannot be
        // stopped from here: its server ends the session instead, as a shutdown does.
        PgCluster &cluster = PgCluster::instance();
        if (cluster.external()) {
            cluster.exec(QStringLiteral("postgres"), QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                                                    "where datname = 'firma_a' and usename = 'zav'"));
        } else {
            cluster.stop();
        }
        const QString message = errorOf([&] { check->Open(); });
        // The cluster is started again before the message is checked: a failed check would leave
        // this function at once, and the following tests would find no server.
        cluster.start();
        // Either wording is accepted, since it depends on timing whether the server's notice of
        // the end is still received or libpq just finds the link closed.
        QVERIFY2(message.contains(QStringLiteral("terminat")) || message.contains(QStringLiteral("closed the connection")),
                 qPrintable(message));
        QVERIFY(!check->isActive());
        QVERIFY(menu->isActive()); // what was open stays on display
        // The next statement connects again.
        check->Open();
        // The connection was lost and is made again by check->Open() itself, without a call to
        // con.Open(). A count of 0 also shows that the parameter values outlived the failure.
        QCOMPARE(check->FieldByName(QStringLiteral("nr")).AsLargeInt(), 0);

        // A server that is down refuses the connection with libpq's message.
        if (cluster.external())
            return;
        // Closing first makes the next Open start a new connection. Without this the open session
        // would break as in the first half, and the refusal to connect would not be seen.
        con.Close();
        cluster.stop();
        const QString refused = errorOf([&] { check->Open(); });
        cluster.start();
        QVERIFY2(refused.contains(QStringLiteral("Connection refused")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("Connection refused\nIs the server running on that host")), qPrintable(refused));
        // libpq starts the second line of this message with a tab. The text shown keeps the line
        // break but not the tab.
        QVERIFY2(!refused.contains(u'\t'), qPrintable(refused));
        QVERIFY(!con.isConnected());
    }

private:
    // The digest expected for the password "p" given to addOperator. It is written out and not
    // computed with PasswordDigest, so a change in how digests are formed is noticed here instead
    // of being repeated on both sides.
    static QString credentials_digest_of_p()
    {
        return QStringLiteral("148de9c5a7a44d19e56cd9ae1a554bf67847afb0c58f6e12fa29ac7ddfca9940");
    }
};

// Provides a main() with a QCoreApplication, which QProcess and the socket classes need, but
// without a display. The .moc file has to be included after the class because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDataAccess)
#include "test_data_access.moc"
