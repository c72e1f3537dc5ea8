// Loaded into the installed program with LD_PRELOAD by test_package: once the application
// object exists it signs on through the windows as a user would, finding the controls by
// name, and ends the program with a status that says how far it got. The program itself
// has no test mode and reads no arguments; this library brings all of that from outside.
//
// Input (environment): ZAV_DRIVER_SERVER, ZAV_DRIVER_PORT, ZAV_DRIVER_USER,
// ZAV_DRIVER_PASSWORD, ZAV_DRIVER_OPERATOR, ZAV_DRIVER_OPERATOR_PASSWORD.
// Exit status: 0 signed on ("Aplicatii" shown); 2 a control is missing; 3 a box was
// shown; 4 crash dumps were still on; 5 no progress within the time allowed.

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

[[noreturn]] void finish(int status, const QString &why)
{
    std::fprintf(stderr, "sign-on driver: %s\n", qPrintable(why));
    std::fflush(stderr);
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
            // The program switched core files off before anything was typed.
            rlimit core{};
            if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0)
                finish(4, QStringLiteral("core files are still allowed"));
            required<QComboBox>("cxComboBox1")->setEditText(setting("ZAV_DRIVER_SERVER"));
            required<QLineEdit>("EditServerPort")->setText(setting("ZAV_DRIVER_PORT"));
            required<QLineEdit>("Edit1")->setText(setting("ZAV_DRIVER_USER"));
            required<QLineEdit>("Edit2")->setText(setting("ZAV_DRIVER_PASSWORD"));
            ++stage_;
            required<QPushButton>("cxButtonOK_Server")->click();
            return;
        }
        case 1:
            if (activePage() != u"FirmeDisponibile")
                return;
            ++stage_;
            required<QPushButton>("cxButtonOK_Firme")->click();
            return;
        case 2:
            if (activePage() != u"Log2")
                return;
            required<QLineEdit>("Edit4")->setText(setting("ZAV_DRIVER_OPERATOR"));
            required<QLineEdit>("Edit3")->setText(setting("ZAV_DRIVER_OPERATOR_PASSWORD"));
            ++stage_;
            required<QPushButton>("cxButtonOK_User")->click();
            return;
        case 3:
            if (activePage() != u"Aplicatii")
                return;
            std::fprintf(stderr, "sign-on driver: signed on\n");
            QCoreApplication::exit(0);
            ++stage_;
            return;
        default:
            return;
        }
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

Q_COREAPP_STARTUP_FUNCTION(startDriver)
