// Brought into the installed program from outside: once the application object exists it
// signs on through the windows as a user would, finding the controls by name, and ends the
// program with a status that says how far it got. The program itself has no test mode and
// reads no arguments; this library brings all of that. On Linux test_package preloads it
// (LD_PRELOAD); on Windows it is a Qt input plugin ("generic"), which Qt loads into any
// GUI program when QT_PLUGIN_PATH names its folder and QT_QPA_GENERIC_PLUGINS its key
// (test_windows_msi, under Wine).
//
// Input (environment): ZAV_DRIVER_SERVER, ZAV_DRIVER_PORT, ZAV_DRIVER_USER,
// ZAV_DRIVER_PASSWORD, ZAV_DRIVER_OPERATOR, ZAV_DRIVER_OPERATOR_PASSWORD; optionally
// ZAV_DRIVER_MODULE, the caption of a module row whose "Lanseaza" is then pressed, and
// ZAV_DRIVER_MODULE_OUTPUT, a file that module writes, waited for before the end.
// Exit status: 0 signed on ("Aplicatii" shown; the module started when one was named);
// 2 a control or the module row is missing; 3 a box was shown; 4 crash dumps were still
// on; 5 no progress within the time allowed.
// What it says goes to standard error, and also to the file ZAV_DRIVER_REPORT when that is
// set (a program started through a Windows shortcut has no standard error to read). On
// Windows it also says, when it ends, the process's PATH and every DLL loaded in it
// ("sign-on driver: PATH=..." and "sign-on driver: loaded <path>").

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <QGenericPlugin>
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

void say(const QString &text)
{
    const QByteArray line = "sign-on driver: " + text.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    const QString report = qEnvironmentVariable("ZAV_DRIVER_REPORT");
    if (!report.isEmpty()) {
        QFile file(report);
        if (file.open(QIODevice::Append))
            file.write(line);
    }
}

#ifdef _WIN32
// What the process found on its own: its search path and where each DLL came from.
void reportLoadedModules()
{
    wchar_t path[32768];
    const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
    say(QStringLiteral("PATH=") + QString::fromWCharArray(path, length < 32768 ? int(length) : 0));
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        return;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        wchar_t name[MAX_PATH];
        const DWORD n = GetModuleFileNameW(modules[i], name, MAX_PATH);
        say(QStringLiteral("loaded ") + QString::fromWCharArray(name, int(n)));
    }
}

bool crashDumpsOff() { return (GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0; }
#else
void reportLoadedModules() {}

bool crashDumpsOff()
{
    rlimit core{};
    return getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0;
}
#endif

[[noreturn]] void finish(int status, const QString &why)
{
    reportLoadedModules();
    say(why);
    std::_Exit(status);
}

QString setting(const char *name) { return qEnvironmentVariable(name); }

template <typename T>
T *control(const char *name)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (T *found = window->findChild<T *>(QLatin1String(name)))
            return found;
    }
    return nullptr;
}

template <typename T>
T *required(const char *name)
{
    T *found = control<T>(name);
    if (!found)
        finish(2, QStringLiteral("no control %1").arg(QLatin1String(name)));
    return found;
}

QString activePage()
{
    const QTabWidget *pages = control<QTabWidget>("PageControl1");
    return pages ? pages->tabText(pages->currentIndex()) : QString();
}

class Driver : public QObject {
public:
    Driver()
    {
        clock_.start();
        connect(&tick_, &QTimer::timeout, this, [this] { step(); });
        tick_.start(50);
    }

private:
    void step()
    {
        // A box means something went wrong: its text says what.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                finish(3, QStringLiteral("box \"%1\": %2").arg(box->windowTitle(), box->text()));
        }
        if (clock_.hasExpired(60000))
            finish(5, QStringLiteral("stuck on page \"%1\" at step %2").arg(activePage()).arg(stage_));
        switch (stage_) {
        case 0: {
            auto *window = control<QWidget>("PageControl1");
            if (!window || !window->window()->isVisible())
                return;
            // The program switched crash dumps off before anything was typed.
            if (!crashDumpsOff())
                finish(4, QStringLiteral("crash dumps are still allowed"));
            required<QComboBox>("cxComboBox1")->setEditText(setting("ZAV_DRIVER_SERVER"));
            required<QLineEdit>("EditServerPort")->setText(setting("ZAV_DRIVER_PORT"));
            required<QLineEdit>("Edit1")->setText(setting("ZAV_DRIVER_USER"));
            required<QLineEdit>("Edit2")->setText(setting("ZAV_DRIVER_PASSWORD"));
            ++stage_;
            press(required<QPushButton>("cxButtonOK_Server"));
            return;
        }
        case 1:
            if (activePage() != u"FirmeDisponibile")
                return;
            ++stage_;
            press(required<QPushButton>("cxButtonOK_Firme"));
            return;
        case 2:
            if (activePage() != u"Log2")
                return;
            required<QLineEdit>("Edit4")->setText(setting("ZAV_DRIVER_OPERATOR"));
            required<QLineEdit>("Edit3")->setText(setting("ZAV_DRIVER_OPERATOR_PASSWORD"));
            ++stage_;
            press(required<QPushButton>("cxButtonOK_User"));
            return;
        case 3:
            if (activePage() != u"Aplicatii")
                return;
            say(QStringLiteral("signed on"));
            ++stage_;
            if (setting("ZAV_DRIVER_MODULE").isEmpty())
                return succeed();
            pressLaunch(setting("ZAV_DRIVER_MODULE"));
            return;
        case 4:
            // The module is a program of its own: wait for what it writes.
            if (!QFileInfo::exists(setting("ZAV_DRIVER_MODULE_OUTPUT")))
                return;
            say(QStringLiteral("module started"));
            ++stage_;
            return succeed();
        default:
            return;
        }
    }

    // Pressed once this step has returned: a box the handler shows runs its own event loop,
    // in which the next steps must still come (a timer does not fire inside its own slot).
    static void press(QPushButton *button)
    {
        QTimer::singleShot(0, button, &QPushButton::click);
    }

    // The program then ends as it would when its window is closed.
    static void succeed()
    {
        reportLoadedModules();
        QCoreApplication::exit(0);
    }

    // Focuses the module's "Lanseaza" cell and presses Space on it, as a keyboard user would.
    static void pressLaunch(const QString &caption)
    {
        auto *grid = required<QWidget>("cxGrid2");
        auto *view = grid->findChild<QTableView *>();
        if (!view || !view->model())
            finish(2, QStringLiteral("no table in cxGrid2"));
        const QAbstractItemModel *rows = view->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->index(row, 0).data().toString() != caption)
                continue;
            view->setFocus();
            view->setCurrentIndex(rows->index(row, 1));
            QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                                            QStringLiteral(" ")));
            return;
        }
        finish(2, QStringLiteral("no module row \"%1\"").arg(caption));
    }

    QTimer tick_;
    QElapsedTimer clock_;
    int stage_ = 0;
};

void startDriver()
{
    // Only in the program under test: any other Qt program the preload reaches is left alone.
    if (!qEnvironmentVariableIsSet("ZAV_DRIVER_SERVER"))
        return;
    QTimer::singleShot(0, qApp, [] { new Driver; });
}

} // namespace

#ifdef _WIN32
// Qt creates the plugins named in QT_QPA_GENERIC_PLUGINS while the GUI application starts.
class SignOnDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "SignOnDriver.json")
public:
    QObject *create(const QString &, const QString &) override
    {
        startDriver();
        return new QObject;
    }
};
#include "SignOnDriver.moc"
#else
Q_COREAPP_STARTUP_FUNCTION(startDriver)
#endif
