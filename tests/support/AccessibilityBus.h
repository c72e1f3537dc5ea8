#pragma once

#include <QString>
#include <sys/types.h>

namespace testsupport {

// A private session bus with the system's accessibility bus launcher on it, as a desktop
// session has them, for a test that looks at the program the way a screen reader does.
// Start it before the QApplication: Qt's accessibility bridge looks for the bus when the
// application starts. Needs an X display (the test runs under xvfb-run).
class AccessibilityBus {
public:
    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // Starts both and points this process at them; false, with the reason, when it cannot.
    bool start(QString *why);
    // The accessibility bus that assistive technology talks to.
    const QString &address() const { return a11yAddress_; }

private:
    QString folder_;
    pid_t sessionPid_ = 0;
    pid_t launcherPid_ = 0;
    QString a11yAddress_;
};

} // namespace testsupport
