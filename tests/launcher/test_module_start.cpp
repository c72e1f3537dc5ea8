// The launcher's own part, without windows: the table of modules, the path and the
// module's command line.
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "platform/CommandLine.h"

#include <QTest>

class TestModuleStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tableIsTheTenModulesInOrder()
    {
        QStringList rows;
        for (const auto &entry : launcher::LauncherTable)
            rows << entry.caption.toString() + u'=' + entry.executable.toString();
        QCOMPARE(rows, (QStringList{"Orvel Tamis=\\Orvel.exe", "Bremos=\\Bremo.exe", "Pelvan=\\Pelvan.exe",
                                    "Tosken=\\Toske.exe", "Marundel=\\Marundel.exe", "Quoral Dravik=\\Quose.exe",
                                    "Venubar=\\Venubar.exe", "Ilsatorum=\\Ilsatorum.exe", "Haldreve=\\Haldreve.exe",
                                    "Vorm=\\Vorm.exe"}));
    }

    void commandLineAndPath()
    {
        const auto start = launcher::moduleStart(QStringLiteral("/srv/zav"), u"\\Quose.exe", QStringLiteral("db 1"),
                                                 QStringLiteral("firma_a"), QStringLiteral("ana \"x\""), 5432);
        QCOMPARE(start.path, QStringLiteral("/srv/zav/Quose.exe"));
        QCOMPARE(start.arguments, (QStringList{"db 1", "firma_a", "ana \"x\"", "ana \"x\"", "5432"}));
        QCOMPARE(start.commandLine, QStringLiteral("\"db 1\" \"firma_a\" \"ana \\\"x\\\"\" \"ana \\\"x\\\"\" \"5432\""));
        // A root keeps its separator, so the path holds two before the file name.
        QCOMPARE(launcher::modulePath(QStringLiteral("/"), u"\\Vorm.exe"), QStringLiteral("//Vorm.exe"));
        QCOMPARE(launcher::moduleStart(QString(), u"\\Vorm.exe", {}, {}, {}, -7).arguments.last(), QStringLiteral("-7"));
    }

    void commandLineReadsBackAsTheFiveValues_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringList{"a", "b", "c", "c", "5432"} << "\"a\" \"b\" \"c\" \"c\" \"5432\"";
        QTest::newRow("quote") << QStringList{"s", "f\"", "a\"b", "a\"b", "1"} << "\"s\" \"f\\\"\" \"a\\\"b\" \"a\\\"b\" \"1\"";
        QTest::newRow("trailing backslash")
            << QStringList{"srv\\", "C:\\f\\", "o", "o", "1"} << "\"srv\\\\\" \"C:\\f\\\\\" \"o\" \"o\" \"1\"";
        QTest::newRow("backslashes before a quote")
            << QStringList{"a\\\\\"b", "x", "o", "o", "1"} << "\"a\\\\\\\\\\\"b\" \"x\" \"o\" \"o\" \"1\"";
        QTest::newRow("romanian, empty") << QStringList{QString::fromUtf8("ășț"), "", "", "", "0"}
                                         << QString::fromUtf8("\"ășț\" \"\" \"\" \"\" \"0\"");
    }

    void commandLineReadsBackAsTheFiveValues()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, line);
        QCOMPARE(launcher::moduleCommandLine(values), line);
        // Read as a Windows program's C runtime reads it.
        QStringList back;
        for (const std::wstring &value : platform::splitCommandLine(line.toStdWString()))
            back << QString::fromStdWString(value);
        QCOMPARE(back, values);
    }
};

QTEST_GUILESS_MAIN(TestModuleStart)
#include "test_module_start.moc"
