#include "tests/support/AccessibilityBus.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

// What a command prints, line by line, and whether it succeeded.
QByteArrayList outputOf(const QByteArray &command, bool *ok)
{
    QByteArray output;
    *ok = false;
    if (FILE *pipe = popen(command.constData(), "r")) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        *ok = pclose(pipe) == 0;
    }
    QByteArrayList lines;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

QByteArray quoted(const QByteArray &text)
{
    QByteArray copy = text;
    copy.replace('\'', "'\\''");
    return '\'' + copy + '\'';
}

// Ends a process group: politely, then for good.
void stopGroup(pid_t group)
{
    if (group <= 0)
        return;
    kill(-group, SIGTERM);
    for (int i = 0; i < 100 && kill(-group, 0) == 0; ++i) {
        waitpid(group, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-group, SIGKILL);
    waitpid(group, nullptr, 0);
}

} // namespace

AccessibilityBus::~AccessibilityBus()
{
    stopGroup(launcherPid_);
    if (sessionPid_ > 0)
        kill(sessionPid_, SIGTERM);
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

bool AccessibilityBus::start(QString *why)
{
    char pattern[] = "/tmp/zav-a11y-XXXXXX";
    if (!mkdtemp(pattern)) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    folder_ = QString::fromLocal8Bit(pattern);
    // The launcher keeps its socket under the runtime folder: one of our own.
    qputenv("XDG_RUNTIME_DIR", folder_.toLocal8Bit());
    qunsetenv("AT_SPI_BUS_ADDRESS");

    // The session bus: the daemon prints its address and process id, then runs on its own.
    bool ok = false;
    const QByteArrayList session = outputOf("dbus-daemon --session --fork --print-address=1 --print-pid=1", &ok);
    if (!ok || session.size() < 2 || !session[0].startsWith("unix:")) {
        *why = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(session.join(' '));
        return false;
    }
    sessionPid_ = session[1].toInt();
    qputenv("DBUS_SESSION_BUS_ADDRESS", session[0]);

    // The accessibility bus launcher, in a process group of its own with what it starts.
    const char *launcher = "/usr/libexec/at-spi-bus-launcher";
    char *const arguments[] = {const_cast<char *>(launcher), const_cast<char *>("--launch-immediately"), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&launcherPid_, launcher, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        launcherPid_ = 0;
        *why = QStringLiteral("%1 did not start").arg(QLatin1String(launcher));
        return false;
    }

    // Wait until it answers where the accessibility bus is.
    const QByteArray ask = "dbus-send --bus=" + quoted(session[0])
                           + " --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArrayList reply = outputOf(ask, &ok);
        if (ok && !reply.isEmpty() && reply.first().startsWith("unix:")) {
            a11yAddress_ = QString::fromLocal8Bit(reply.first());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *why = QStringLiteral("the accessibility bus did not come up");
    return false;
}

} // namespace testsupport
