// Opens a 100,000-row company list through the data-access layer and prints its time and
// peak memory beside psql fetching the same rows from the same server in the same run.
// A benchmark, not a test: it prints figures and ratios and checks nothing.
#include "db/PgConnection.h"
#include "db/Statements.h"
#include "tests/support/ZavDatabases.h"
#include "ui/DataGrid.h"
#include "ui/FilterHeader.h"
#include "ui/GridViewModel.h"

#include <QApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// Takes a copy, so the caller's list keeps its order. The list must not be empty. An odd count
// gives the true middle, index 3 of 7; an even one would give the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A high-water mark, in KiB on Linux, that does not fall when memory is freed. For RUSAGE_CHILDREN
// it is that of the largest child already waited for, not a sum over children.
long peakKiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before the QApplication is built, which picks its platform plugin then;
    // offscreen lets the grid paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int runs = 7;

    PgCluster &cluster = ZavDatabases::prepare();
    ZavDatabases::freshManagement();
    cluster.exec(QStringLiteral("zav_kez"),
                 QStringLiteral("insert into schema_name (schema_name, firma, sediu, ip_adr, grup) "
                                "select 'firma_' || i, 'Firma ' || lpad(i::text, 6, '0') || ' SRL', 'Sediul ' || i, "
                                "'10.0.' || (i % 250) || '.' || (i % 200), 'Grup ' || (i % 17) "
                                "from generate_series(1, %1) i;\n"
                                "insert into utiliz_schema select 'o', schema_name from schema_name;\n"
                                "analyze;")
                     .arg(rows));

    // Read after the application and the server are set up, so that the difference taken later
    // covers just what the runs add.
    const long baseKiB = peakKiB(RUSAGE_SELF);
    std::vector<double> ours;
    for (int run = 0; run < runs; ++run) {
        // A new connection for each run, so that connecting is part of the figure as it is for
        // psql. The query holds a pointer to it and is declared after it, so it is destroyed
        // first.
        db::PgConnection con(QStringLiteral("con_KEZ"));
        ZavDatabases::pointAt(con, QStringLiteral("zav_kez"));
        auto query = db::statements::makeSchemaNameQuery(&con);
        query->ParamByName(QStringLiteral("utiliz")).setValue(QStringLiteral("o"));
        QElapsedTimer timer;
        timer.start();
        query->Open();
        ours.push_back(timer.nsecsElapsed() / 1e6);
        // A short result would make the time look better than it is, so the benchmark stops with
        // an error.
        if (query->recordCount() != rows) {
            std::fprintf(stderr, "expected %d rows, got %d\n", rows, query->recordCount());
            return 1;
        }
    }
    // Taken before the grid part below, whose memory would otherwise be counted as the data
    // layer's.
    const long oursKiB = peakKiB(RUSAGE_SELF) - baseKiB;

    // psql: the same statement, the same server, connecting each time as we do.
    const QString statement = QStringLiteral(
        "select schema_name.* from schema_name join utiliz_schema on schema_name.schema_name = utiliz_schema.schema_name "
        "where utiliz = 'o' and not discontinued order by firma");
    std::vector<double> psql;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProgram(QStringLiteral("psql"));
        // -X skips the user's psqlrc, -q and -At leave out messages, headers and alignment, and -o
        // /dev/null throws the rows away once they are fetched and formatted, so no terminal or
        // pipe slows psql down.
        process.setArguments({QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"), QStringLiteral("-h"),
                              cluster.host(), QStringLiteral("-p"), QString::number(cluster.port()), QStringLiteral("-U"),
                              QStringLiteral("zav"), QStringLiteral("-d"), QStringLiteral("zav_kez"), QStringLiteral("-o"),
                              QStringLiteral("/dev/null"), QStringLiteral("-c"), statement});
        QElapsedTimer timer;
        // The time includes starting the process, not just the connection and the query.
        timer.start();
        process.start();
        // -1 lifts the default limit of 30 seconds. The wait also matters for the memory figure,
        // since a child counts in RUSAGE_CHILDREN after it has been waited for.
        process.waitForFinished(-1);
        psql.push_back(timer.nsecsElapsed() / 1e6);
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "psql failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
    }
    const long psqlKiB = peakKiB(RUSAGE_CHILDREN);

    // One filter keystroke on the loaded rows: the time from the typed character to the
    // rows on display being rebuilt and painted, without grouping and with every company a
    // group of its own. Grouping: the time from the drop to the grouped rows painted, on a
    // freshly opened list each time (nothing known about the column yet).
    std::vector<double> keystrokes;
    std::vector<double> groupedKeystrokes;
    std::vector<double> groupings;
    {
        // The connection, the query and the grid each rely on the one before, so this order makes
        // them go in reverse at the end of the block.
        db::PgConnection con(QStringLiteral("con_KEZ"));
        ZavDatabases::pointAt(con, QStringLiteral("zav_kez"));
        auto query = db::statements::makeSchemaNameQuery(&con);
        query->ParamByName(QStringLiteral("utiliz")).setValue(QStringLiteral("o"));
        ui::DataGrid grid;
        grid.bind(query.get(), {ui::GridColumn{QStringLiteral("Firma"), QStringLiteral("firma"), 377}});
        grid.resize(672, 342);
        // The grid must be visible, because repaint() does nothing on a hidden widget.
        grid.show();
        QLineEdit *filter = grid.filterHeader()->filterEditor(0);
        const QStringList typed{QStringLiteral("F"), QStringLiteral("Fi"), QStringLiteral("Fir"), QStringLiteral("Firm"),
                                QStringLiteral("Firma"), QStringLiteral("Firma "), QStringLiteral("Firma 0"),
                                QStringLiteral("Firma 01"), QStringLiteral("Firma 012"), QStringLiteral("7"),
                                QStringLiteral("77"), QStringLiteral("srl"), QString()};
        // Three rounds of 13 texts give 39 times per call. repaint() paints at once instead of
        // queueing an event, so the painting falls inside the measured time.
        auto typeAll = [&](std::vector<double> &times) {
            for (int round = 0; round < 3; ++round) {
                for (const QString &text : typed) {
                    QElapsedTimer timer;
                    timer.start();
                    filter->setText(text);
                    grid.repaint();
                    times.push_back(timer.nsecsElapsed() / 1e6);
                }
            }
        };
        for (int run = 0; run < 5; ++run) {
            // Reopening and the events it leaves pending are dealt with before the timer starts,
            // so they stay out of the grouping time.
            query->Close();
            query->Open();
            QApplication::processEvents();
            QElapsedTimer grouping;
            grouping.start();
            grid.groupByColumn(0);
            grid.repaint();
            groupings.push_back(grouping.nsecsElapsed() / 1e6);
            // Undone outside the timed part, so that the next run, and the ungrouped keystrokes
            // after the last one, start from a flat list.
            grid.rows()->ungroupColumn(0);
        }
        typeAll(keystrokes);
        // Left in place on purpose: the second set of keystrokes runs on the grouped list.
        grid.groupByColumn(0);
        typeAll(groupedKeystrokes);
    }

    const double oursMs = median(ours);
    const double psqlMs = median(psql);
    std::printf("company list, %d rows, median of %d runs (connect + query + fetch):\n", rows, runs);
    std::printf("  ZAV_KEZ data layer: %8.1f ms   peak memory added: %6ld KiB\n", oursMs, oursKiB);
    // The two memory figures differ in kind: growth over the baseline for the data layer, the peak
    // of a whole process for psql.
    std::printf("  psql (process):     %8.1f ms   peak memory:       %6ld KiB\n", psqlMs, psqlKiB);
    // 120 ms against psql's 100 ms prints 1.20; below 1 the data layer was the quicker. The goals
    // are only printed, and missing one does not change the exit code.
    std::printf("  ratio: %.2f (goal: at most 1.50)\n", oursMs / psqlMs);
    std::printf("filter keystroke on %d rows, median of %zu: %.1f ms (goal: at most 16 ms, one frame)\n", rows,
                keystrokes.size(), median(keystrokes));
    std::printf("filter keystroke on %d rows grouped by company name, median of %zu: %.1f ms (goal: at most 16 ms)\n", rows,
                groupedKeystrokes.size(), median(groupedKeystrokes));
    std::printf("grouping %d rows by company name (every group of one row), median of %zu: %.1f ms (goal: at most 100 ms)\n",
                rows, groupings.size(), median(groupings));
    return 0;
}
