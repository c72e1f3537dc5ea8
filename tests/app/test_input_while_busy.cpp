// Input given while a step is busy, on a real X display (xvfb-run): the clicks are made with
// the X server's test extension, from a thread of their own with a connection of their own,
// so they reach the program through the window system exactly as a user's clicks do, while
// the window's thread is still inside the step. What the screen shows is read back from the
// X server the same way.
#include "launcher/ModuleStart.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/SignOnWindow.h"
#include "tests/support/StartRecorder.h"
#include "ui/DataGrid.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using testsupport::HttpsFeedServer;
using testsupport::SignOnWindow;
using testsupport::StartRecorder;
using testsupport::ZavDatabases;

namespace {

const QString kAna = QStringLiteral("ana");
const QString kPassword = QStringLiteral("p");

// A connection to the X server of its own, used by one thread at a time.
class XDisplay {
public:
    XDisplay() : display_(XOpenDisplay(nullptr)) {}
    ~XDisplay()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;
    bool isOpen() const { return display_ != nullptr; }

    // A left click at a point of the screen, as the pointer would make it.
    void click(const QPoint &at)
    {
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    // A key pressed and released, as the keyboard would send it.
    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // What the screen shows in a rectangle of it.
    QImage screen(const QRect &area)
    {
        XImage *image = XGetImage(display_, DefaultRootWindow(display_), area.x(), area.y(), unsigned(area.width()),
                                  unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage copy(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                copy.setPixel(x, y, QRgb(XGetPixel(image, x, y) & 0xffffff));
        }
        XDestroyImage(image);
        return copy;
    }

private:
    Display *display_;
};

} // namespace

class TestInputWhileBusy : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpsFeedServer> feed;

    config::DeploymentSettings settings() const
    {
        config::DeploymentSettings s = SignOnWindow::defaultSettings();
        s.feedHost = feed->hostPort();
        s.feedCaFile = feed->caFile();
        s.feedConnectTimeoutSeconds = 5;
        s.feedTransferTimeoutSeconds = 3;
        return s;
    }

    static QRect onScreen(const QWidget *widget, const QRect &rect)
    {
        return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
    }

    // One whole sign-on, the feed failing at once: the "Aplicatii" page then stands where
    // the next sign-on shows it.
    static void firstSignOn(SignOnWindow &w)
    {
        w.serverStep();
        w.frmKEZ->cxButtonOK_Firme->click();
        w.operatorStep(kAna, kPassword);
    }

    // The operator step again, held by a feed that accepts and never answers; `meanwhile`
    // runs on a thread of its own, with a connection to the X server of its own, once the
    // import waits for the feed. Returns how long the step took, -1 when `meanwhile` never
    // ran.
    qint64 busyOperatorStep(SignOnWindow &w, const std::function<void(XDisplay &)> &meanwhile)
    {
        feed->setMode(HttpsFeedServer::Mode::Silent);
        const int requestsBefore = feed->requests();
        std::atomic<bool> ran{false};
        std::thread user([&] {
            XDisplay own;
            if (!own.isOpen())
                return;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (feed->requests() == requestsBefore && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (feed->requests() == requestsBefore)
                return;
            // The import has asked the feed and waits for its answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            meanwhile(own);
            ran = true;
        });
        QElapsedTimer step;
        step.start();
        w.operatorStep(kAna, kPassword);
        const qint64 took = step.elapsed();
        user.join();
        return ran ? took : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("no_proxy", "*");
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display (run under xvfb-run)");
        ZavDatabases::prepare();
        ZavDatabases::freshManagement();
        ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
        ZavDatabases::freshCompany(QStringLiteral("firma_a"));
        ZavDatabases::addOperator(QStringLiteral("firma_a"), kAna, kPassword, {QStringLiteral("Vorm")});
    }

    void init()
    {
        feed = std::make_unique<HttpsFeedServer>();
        feed->setBody(HttpsFeedServer::sampleDocument());
    }
    void cleanup() { feed.reset(); }

    // The operator step is held by a feed that accepts and never answers. A click made
    // meanwhile where the "Lanseaza" button of the page to come stands starts nothing; the
    // same click made after the step starts the module. While the import waits, the page
    // with its list is already on screen.
    void clickWhileTheStepIsBusyStartsNothing()
    {
        XDisplay x;
        QVERIFY(x.isOpen());
        feed->setMode(HttpsFeedServer::Mode::NotFound);
        SignOnWindow w(settings());
        QVERIFY(QTest::qWaitForWindowExposed(w.frmKEZ));
        firstSignOn(w);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QVERIFY2(w.notices.notices.isEmpty(), qPrintable(w.notices.errors().join(u'|')));

        // Where the page stands on screen, and how it looks once the step is over.
        QTableView *view = w.frmKEZ->cxGrid2->view();
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QTest::qWait(300);
        const QPoint buttonCentre =
            onScreen(view->viewport(), view->visualRect(view->model()->index(0, 1))).center();
        const QRect grid = onScreen(w.frmKEZ->cxGrid2, w.frmKEZ->cxGrid2->rect());
        const QImage settled = x.screen(grid);
        QVERIFY(!settled.isNull());

        // Back on "Log2", as the operator would go to sign on again; it is what the screen shows.
        w.frmKEZ->showPage(w.frmKEZ->TabSheet3);
        QTest::qWait(300);
        QVERIFY(x.screen(grid) != settled);

        StartRecorder recorder;
        QImage whileWaiting;
        const qint64 stepMs = busyOperatorStep(w, [&](XDisplay &own) {
            whileWaiting = own.screen(grid);
            own.click(buttonCentre);
        });
        QVERIFY2(stepMs >= 2500, qPrintable(QString::number(stepMs))); // the click came while the import waited
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QVERIFY(w.notices.notices.isEmpty());

        // Whatever the window system still held would act now.
        QTest::qWait(500);
        QCOMPARE(recorder.starts.size(), 0);

        // The page was painted, its list and buttons, before the import began.
        if (whileWaiting != settled) {
            whileWaiting.save(QDir::temp().filePath(QStringLiteral("test_input_while_busy-waiting.png")));
            settled.save(QDir::temp().filePath(QStringLiteral("test_input_while_busy-settled.png")));
        }
        QVERIFY2(whileWaiting == settled, "the screen during the import is not the page as it stands after the step");

        // The same click, now that the step is over, starts the module.
        x.click(buttonCentre);
        QTRY_COMPARE(recorder.starts.size(), 1);
        QVERIFY(recorder.starts.first().path.endsWith(QStringLiteral("Vorm.exe")));
    }

    // A keyboard user who types ahead while the step is busy: Right and Space, which on the
    // applications list move to the "Lanseaza" cell and press it. Typed meanwhile they do
    // nothing; typed after the step they start the module.
    void keysWhileTheStepIsBusyStartNothing()
    {
        XDisplay x;
        QVERIFY(x.isOpen());
        feed->setMode(HttpsFeedServer::Mode::NotFound);
        SignOnWindow w(settings());
        w.frmKEZ->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.frmKEZ));
        firstSignOn(w);
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        w.frmKEZ->showPage(w.frmKEZ->TabSheet3);
        w.frmKEZ->Edit3->setFocus();

        StartRecorder recorder;
        const qint64 stepMs = busyOperatorStep(w, [](XDisplay &own) {
            own.key(XK_Right);
            own.key(XK_space);
        });
        QVERIFY2(stepMs >= 2500, qPrintable(QString::number(stepMs)));
        QCOMPARE(w.activePage(), QStringLiteral("Aplicatii"));
        QTableView *view = w.frmKEZ->cxGrid2->view();
        QTRY_VERIFY(view->hasFocus());
        QTest::qWait(500);
        QCOMPARE(recorder.starts.size(), 0);
        QCOMPARE(view->currentIndex().column(), 0);

        x.key(XK_Right);
        x.key(XK_space);
        QTRY_COMPARE(recorder.starts.size(), 1);
    }
};

QTEST_MAIN(TestInputWhileBusy)
#include "test_input_while_busy.moc"
