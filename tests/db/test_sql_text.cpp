#include "db/SqlText.h"

#include <QTest>

class TestSqlText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void joinsLinesWithCrLfAndTrims()
    {
        QCOMPARE(db::joinStatementLines({QStringLiteral("  select 1 "), QStringLiteral("  and x "), QStringLiteral(";  ")}),
                 QStringLiteral("select 1 \r\n  and x \r\n;"));
        QCOMPARE(db::joinStatementLines({QStringLiteral("select *"), QStringLiteral("from emitent")}),
                 QStringLiteral("select *\r\nfrom emitent"));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("expected");
        const QStringList two{QStringLiteral("emitent"), QStringLiteral("operator_parola_sha")};
        QTest::newRow("after equals without space")
            << "where emitent = :emitent and operator_parola_sha =:operator_parola_sha" << two
            << "where emitent = $1 and operator_parola_sha =$2";
        QTest::newRow("letter case ignored") << "x = :EMITENT or y = :Operator_Parola_Sha" << two << "x = $1 or y = $2";
        QTest::newRow("name used twice keeps its number") << ":emitent || :emitent || :operator_parola_sha" << two
                                                          << "$1 || $1 || $2";
        QTest::newRow("function arguments") << "SELECT * FROM o_login(:pemitent, :pparola, :pparolasha)"
                                            << QStringList{"pemitent", "pparola", "pparolasha"}
                                            << "SELECT * FROM o_login($1, $2, $3)";
        QTest::newRow("quoted text with doubled quote") << "select 'it''s :emitent', :emitent" << two
                                                        << "select 'it''s :emitent', $1";
        QTest::newRow("quoted identifier") << "select \":emitent\" from t where a = :emitent" << two
                                           << "select \":emitent\" from t where a = $1";
        QTest::newRow("line comment") << "select 1 -- :emitent\nwhere a = :emitent" << two
                                      << "select 1 -- :emitent\nwhere a = $1";
        QTest::newRow("nested block comment") << "/* a /* :emitent */ :emitent */ :emitent" << two
                                              << "/* a /* :emitent */ :emitent */ $1";
        QTest::newRow("dollar quotes") << "select $$ :emitent $$, $q$ :emitent $q$, :emitent" << two
                                       << "select $$ :emitent $$, $q$ :emitent $q$, $1";
        QTest::newRow("cast is no placeholder") << "select :emitent::text, now()::date" << two << "select $1::text, now()::date";
        QTest::newRow("undeclared name stays") << "select :other, :emitent" << two << "select :other, $1";
        QTest::newRow("positional parameter untouched") << "select $1::oid" << QStringList{} << "select $1::oid";
    }
    void placeholders()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, params);
        QFETCH(QString, expected);
        QCOMPARE(db::convertPlaceholders(sql, params).text, expected);
    }
};

QTEST_GUILESS_MAIN(TestSqlText)
#include "test_sql_text.moc"
