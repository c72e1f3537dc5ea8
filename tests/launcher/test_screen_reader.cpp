// The applications list as a screen reader finds it: through AT-SPI, the desktop's
// accessibility bus, which Qt's bridge serves. Runs on a real X display (xvfb-run) with a
// private session bus and the system's accessibility bus launcher.

#include "launcher/ModuleStart.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/SignOnWindow.h"
#include "tests/support/StartRecorder.h"
#include "ui/DataGrid.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <functional>
#include <thread>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::StartRecorder;
using testsupport::ZavDatabases;

namespace {

// Drives the sign-on window on the main thread while a second thread questions it over D-Bus, as
// an assistive client would. main starts the bus, stores its address here and only then builds the
// application. Each test signs an operator on and passes a lambda to asScreenReader, which runs it
// with its own ScreenReader while the main thread keeps handling events. The lambdas leave what
// they find in captured locals, and the tests check these after the thread has been joined,
// because a QtTest macro inside a lambda would leave only the lambda.
QString a11yAddress;

// An object on the accessibility bus.
struct Node {
    // The bus name of the application that owns the object. Paths are only distinct within one
    // application, so a call needs both fields. An empty service is how program() reports that
    // nothing was found.
    QString service;
    QString path;
    bool operator==(const Node &) const = default;
};

// An object reference arrives as a structure of a bus name and an object path. D-Bus keeps paths
// apart from strings, so the path is read through QDBusObjectPath before it is stored as text. The
// argument is const so that the reading overloads of beginStructure and endStructure are chosen.
Node readNode(const QDBusArgument &argument)
{
    Node node;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> node.service >> path;
    argument.endStructure();
    node.path = path.path();
    return node;
}

// What a screen reader asks of the objects it finds. Blocking calls: run it on a thread of
// its own while the program's thread goes on answering.
class ScreenReader {
public:
    // QtDBus keeps connections by name for the whole process. The destructor therefore gives the
    // name up, so that a second reader in the same test connects afresh; two readers must not be
    // alive at once.
    ScreenReader() : bus_(QDBusConnection::connectToBus(a11yAddress, QStringLiteral("screen-reader"))) {}
    ~ScreenReader() { QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader")); }

    // The registry's root object has the running applications as its children, so the ordinary
    // GetChildren call lists them.
    QList<Node> applications() { return children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")}); }

    QList<Node> children(const Node &node)
    {
        QList<Node> found;
        // The reply is an array of structures, which QtDBus hands over undecoded, so it is taken
        // apart here one reference at a time.
        const QVariant reply = call(node, "org.a11y.atspi.Accessible", "GetChildren");
        const QDBusArgument list = reply.value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd())
            found << readNode(list);
        list.endArray();
        return found;
    }
    QString roleName(const Node &node) { return call(node, "org.a11y.atspi.Accessible", "GetRoleName").toString(); }
    QString name(const Node &node) { return property(node, "org.a11y.atspi.Accessible", "Name").toString(); }
    Node parent(const Node &node) { return readNode(property(node, "org.a11y.atspi.Accessible", "Parent").value<QDBusArgument>()); }
    int indexInParent(const Node &node) { return call(node, "org.a11y.atspi.Accessible", "GetIndexInParent").toInt(); }
    // The index is the one indexInParent gives. Asking the table to translate it avoids assuming a
    // layout such as row * columns + column.
    int rowAt(const Node &table, int index) { return call(table, "org.a11y.atspi.Table", "GetRowAtIndex", {index}).toInt(); }
    int columnAt(const Node &table, int index) { return call(table, "org.a11y.atspi.Table", "GetColumnAtIndex", {index}).toInt(); }
    Node cellAt(const Node &table, int row, int column)
    {
        return readNode(call(table, "org.a11y.atspi.Table", "GetAccessibleAt", {row, column}).value<QDBusArgument>());
    }
    int actionCount(const Node &node) { return property(node, "org.a11y.atspi.Action", "NActions").toInt(); }
    QString actionName(const Node &node, int action) { return call(node, "org.a11y.atspi.Action", "GetName", {action}).toString(); }
    bool doAction(const Node &node, int action) { return call(node, "org.a11y.atspi.Action", "DoAction", {action}).toBool(); }

    // Every object below a node with this role and name.
    QList<Node> find(const Node &top, const QString &role, const QString &wanted)
    {
        QList<Node> found;
        std::function<void(const Node &, int)> walk = [&](const Node &node, int depth) {
            // Bounds the recursion should the tree loop back on itself. The top is depth 0, so
            // objects down to depth 40 are examined and deeper ones are dropped without an error.
            if (depth > 40)
                return;
            // The role is compared first, so the name costs a further blocking round trip only for
            // objects of the right role.
            if (roleName(node) == role && name(node) == wanted)
                found << node;
            for (const Node &child : children(node))
                walk(child, depth + 1);
        };
        walk(top, 0);
        return found;
    }

    // Failed calls add a line here instead of stopping the walk. The accessors then return empty
    // text, 0 or false, which can look like real answers (row 0, for instance), so a test must
    // look at this before trusting its results.
    QString error;

private:
    QVariant call(const Node &node, const char *interface, const char *method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, QLatin1String(interface),
                                                              QLatin1String(method));
        message.setArguments(arguments);
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 10000);
        // A reply without arguments counts as a failure too, since first() needs at least one.
        // Only methods that return something can go through here.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            error += QStringLiteral("%1.%2 on %3: %4\n").arg(QLatin1String(interface), QLatin1String(method), node.path,
                                                              reply.errorMessage());
            return {};
        }
        return reply.arguments().first();
    }
    QVariant property(const Node &node, const char *interface, const char *name)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
        message.setArguments({QLatin1String(interface), QLatin1String(name)});
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            error += QStringLiteral("%1.%2 of %3: %4\n").arg(QLatin1String(interface), QLatin1String(name), node.path,
                                                              reply.errorMessage());
            return {};
        }
        // Properties.Get wraps its answer in a D-Bus variant, which has to be opened before the
        // value can be converted.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QDBusConnection bus_;
};

// Runs the screen reader's part on its own thread while this thread answers it.
void asScreenReader(const std::function<void(ScreenReader &)> &part)
{
    // Written by the reader thread and polled by this one, hence atomic.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        ScreenReader screenReader;
        part(screenReader);
        done = true;
    });
    // qWait runs the event loop, in which the program answers the reader's calls; joining at once
    // would leave them unanswered until they time out. The limit is 6000 waits of 10 ms, about a
    // minute.
    for (int waited = 0; !done && waited < 60000; waited += 10)
        QTest::qWait(10);
    // Needed however the loop ended: the part writes to locals of the calling test, and destroying
    // a std::thread that is still joinable terminates the process.
    reader.join();
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

    std::unique_ptr<SignOnWindow> signedOn(const QStringList &menu)
    {
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p"), menu);
        auto w = std::make_unique<SignOnWindow>();
        w->serverStep();
        w->operatorStep(QStringLiteral("ana"), QStringLiteral("p"));
        return w;
    }

    // The program as the accessibility registry lists it, once its bridge has embedded it.
    static Node program(ScreenReader &reader)
    {
        // Up to 50 tries with 100 ms between them, so about five seconds plus the time of the
        // calls. Taking the last entry relies on no other application registering after the
        // program.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const QList<Node> applications = reader.applications();
            if (!applications.isEmpty())
                return applications.last();
            // This sleeps on the reader's thread, so the main thread stays free to finish
            // registering.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    }

    // Starts from the buttons and works back: each button's parent must be a table, its index
    // there gives row and column, and the caption is read from column 0 of that row. A button at
    // row 1, column 1 is thus identified by the cell at row 1, column 0.
    void eachLaunchIsAPushButtonInItsRow()
    {
        auto w = signedOn({QStringLiteral("Vorm"), QStringLiteral("Bremos")});
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        StartRecorder recorder;

        QStringList rowsRead;
        QStringList problems;
        // Stays -1 if no Bremos row is met. Nothing is pressed then, and the wait for one start
        // fails before the value is used as a row.
        int pressed = -1;
        asScreenReader([&](ScreenReader &reader) {
            const Node app = program(reader);
            if (app.service.isEmpty()) {
                problems << QStringLiteral("the program is not on the accessibility bus");
                return;
            }
            const QList<Node> buttons = reader.find(app, QStringLiteral("push button"), QStringLiteral("Lanseaza"));
            for (const Node &button : buttons) {
                const Node table = reader.parent(button);
                const int index = reader.indexInParent(button);
                if (reader.roleName(table) != u"table")
                    problems << QStringLiteral("a button outside the table: ") + reader.roleName(table);
                if (reader.columnAt(table, index) != 1)
                    problems << QStringLiteral("a button outside the button column");
                const int row = reader.rowAt(table, index);
                const QString caption = reader.name(reader.cellAt(table, row, 0));
                rowsRead << caption;
                if (reader.actionCount(button) != 1 || reader.actionName(button, 0) != QAccessibleActionInterface::pressAction())
                    problems << QStringLiteral("the button of %1 has no press action").arg(caption);
                if (caption == u"Bremos") {
                    pressed = row;
                    reader.doAction(button, 0);
                }
            }
            if (!reader.error.isEmpty())
                problems << reader.error;
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // Sorted because the order of the walk is not what is tested. A button found twice would
        // still show, as a third caption.
        rowsRead.sort();
        QCOMPARE(rowsRead, (QStringList{"Bremos", "Vorm"}));
        // The press action launches as a click does: the module of that row, and no other.
        QTRY_COMPARE(recorder.starts.size(), 1);
        // Caption and file name differ here: the row "Bremos" starts Bremo.exe.
        QVERIFY(recorder.starts.first().path.endsWith(QStringLiteral("/Bremo.exe")));
        QCOMPARE(recorder.starts.first().arguments,
                 (QStringList{PgCluster::instance().host(), "firma_a", "ana", "ana", QString::number(PgCluster::instance().port())}));
        // Ties the row number reported over the bus to the same row of the grid's own model.
        QCOMPARE(w->frmKEZ->cxGrid2->view()->model()->index(pressed, 0).data().toString(), QStringLiteral("Bremos"));
    }

    void emptyListExposesNoButton()
    {
        auto w = signedOn({});
        QCOMPARE(w->activePage(), QStringLiteral("Aplicatii"));
        int buttons = -1;
        QString problems;
        asScreenReader([&](ScreenReader &reader) {
            const Node app = program(reader);
            // -1 keeps "program not found" apart from "no button found", so a missing program
            // cannot pass the comparison with 0.
            buttons = app.service.isEmpty() ? -1 : int(reader.find(app, QStringLiteral("push button"), QStringLiteral("Lanseaza")).size());
            problems = reader.error;
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(buttons, 0);
        // The Page's own button is there, so the search did reach the Page.
        int pageButtons = -1;
        asScreenReader([&](ScreenReader &reader) {
            pageButtons = int(reader.find(program(reader), QStringLiteral("push button"), QStringLiteral("Schimbare Parola")).size());
        });
        QCOMPARE(pageButtons, 1);
    }
};

// Written out by hand because the order matters. Locals are destroyed in reverse, so the bus
// outlives both the application and the test object that use it.
int main(int argc, char *argv[])
{
    // The bus must be there before the application starts: Qt's bridge looks for it then.
    testsupport::AccessibilityBus bus;
    QString why;
    if (!bus.start(&why)) {
        fprintf(stderr, "The accessibility bus could not be started: %s\n", qPrintable(why));
        return 1;
    }
    a11yAddress = bus.address();
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Makes Qt's bridge active even when the desktop does not report assistive technology as
    // enabled. Like the platform name, it must be set before QApplication is constructed.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    TestScreenReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_reader.moc"
