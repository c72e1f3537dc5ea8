// The launcher's own part, without windows: the table of modules, the path and the
// module's command line.
#include "launcher/LauncherTable.h"
#include "launcher/ModuleStart.h"
#include "platform/CommandLine.h"

#include <QTest>

class TestModuleStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Joins each entry into one text, so a changed caption, file name or order shows up in a
    // single comparison. Captions cannot be turned into file names by rule: Tosken goes with
    // Toske.exe and Quoral Dravik with Quose.exe.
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
        // The current directory as the system gives it, and the table's file name after it.
#ifdef _WIN32
        const QString folder = QStringLiteral("C:\\srv\\zav");
        const QString path = QStringLiteral("C:\\srv\\zav\\Quose.exe");
        const QString root = QStringLiteral("C:\\");
        const QString atRoot = QStringLiteral("C:\\\\Vorm.exe");
#else
        // The table's file names begin with a backslash; here the path must come out with a slash
        // in its place.
        const QString folder = QStringLiteral("/srv/zav");
        const QString path = QStringLiteral("/srv/zav/Quose.exe");
        const QString root = QStringLiteral("/");
        const QString atRoot = QStringLiteral("//Vorm.exe");
#endif
        // The operator is given once and appears twice in the arguments, and the port number
        // becomes text.
        const auto start = launcher::moduleStart(folder, u"\\Quose.exe", QStringLiteral("db 1"),
                                                 QStringLiteral("firma_a"), QStringLiteral("ana \"x\""), 5432);
        QCOMPARE(start.path, path);
        QCOMPARE(start.arguments, (QStringList{"db 1", "firma_a", "ana \"x\"", "ana \"x\"", "5432"}));
        // Every value is quoted, which keeps the space in "db 1" inside one argument, and a quote
        // within a value gets a backslash.
        QCOMPARE(start.commandLine, QStringLiteral("\"db 1\" \"firma_a\" \"ana \\\"x\\\"\" \"ana \\\"x\\\"\" \"5432\""));
        // A root keeps its separator, so the path holds two before the file name.
        QCOMPARE(launcher::modulePath(root, u"\\Vorm.exe"), atRoot);
        // The port is written out as it is, without a range check: -7 stays -7.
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
        // Two backslashes before a quote become four, and a fifth escapes the quote itself: 2 x 2
        // + 1 = 5.
        QTest::newRow("backslashes before a quote")
            << QStringList{"a\\\\\"b", "x", "o", "o", "1"} << "\"a\\\\\\\\\\\"b\" \"x\" \"o\" \"o\" \"1\"";
        // Empty values keep their pair of quotes; without it they would vanish and the later
        // values would move up.
        QTest::newRow("romanian, empty") << QStringList{QString::fromUtf8("ășț"), "", "", "", "0"}
                                         << QString::fromUtf8("\"ășț\" \"\" \"\" \"\" \"0\"");
    }

    // Checks both directions: the values give exactly this line, and splitting the line gives the
    // same values back.
    void commandLineReadsBackAsTheFiveValues()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, line);
        QCOMPARE(launcher::moduleCommandLine(values), line);
        // Read as a Windows program's C runtime reads it.
        QStringList back;
        // The split works on wide strings, so the line is converted before it and each value after
        // it.
        for (const std::wstring &value : platform::splitCommandLine(line.toStdWString()))
            back << QString::fromStdWString(value);
        QCOMPARE(back, values);
    }
};

// Nothing here opens a window, so no display is needed.
QTEST_GUILESS_MAIN(TestModuleStart)
#include "test_module_start.moc"
