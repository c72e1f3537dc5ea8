/*
 * Runs app::StrToInt over two tables of texts. QTest pairs each test with the slot of the same
 * name ending in _data and runs it once for each row, so a new case needs only a new row. The rows
 * of converts must give the int beside them; those of refuses must throw app::ConversionError with
 * a message that quotes the text unchanged.
 */
#include "app/IntegerText.h"

#include <QTest>

class TestIntegerText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void converts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "5432" << 5432;
        QTest::newRow("leading spaces") << "   5432" << 5432;
        QTest::newRow("plus sign") << "+5432" << 5432;
        QTest::newRow("minus sign") << "-1" << -1;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("leading zeros") << "0005432" << 5432;
        // Both hex prefixes give the same number: 1*4096 + 5*256 + 3*16 + 8 = 5432.
        QTest::newRow("dollar hex") << "$1538" << 5432;
        QTest::newRow("0x hex") << "0x1538" << 5432;
        QTest::newRow("0X hex, mixed case digits") << "0XaBcD" << 0xabcd;
        QTest::newRow("signed hex") << "-$10" << -16;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // 2147483648 does not fit an int, so the smallest value is built by subtraction.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("above port range still converts") << "70000" << 70000;
    }
    void converts()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(app::StrToInt(text), value);
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces only") << "   ";
        QTest::newRow("trailing space") << "5432 ";
        QTest::newRow("letters") << "54a2";
        QTest::newRow("sign alone") << "-";
        QTest::newRow("two signs") << "+-1";
        QTest::newRow("prefix alone") << "$";
        QTest::newRow("0x alone") << "0x";
        QTest::newRow("above range") << "2147483648";
        QTest::newRow("below range") << "-2147483649";
        // This is 2147483648, one above the largest int; it must not wrap round to a negative
        // number.
        QTest::newRow("hex above range") << "$80000000";
        QTest::newRow("decimal point") << "54.32";
        QTest::newRow("tab before") << "\t5432";
        // Unicode counts these as decimal digits too, but only ASCII digits may convert.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٥٤٣٢");
    }
    void refuses()
    {
        QFETCH(QString, text);
        try {
            app::StrToInt(text);
            QFAIL("converted what must be refused");
        } catch (const app::ConversionError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestIntegerText)
#include "test_integer_text.moc"
