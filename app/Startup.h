#pragma once

#include <QString>
#include <functional>
#include <memory>

class TfrmKEZ;
class TfrmParola;

namespace config {
struct DeploymentSettings;
}

namespace app {

// The two windows of a run, created in start-up order. The main window owns the
// password-change window.
struct Windows {
    std::unique_ptr<TfrmKEZ> frmKEZ;
    TfrmParola *frmParola = nullptr;
};

// Reports an error met while the windows are created: caption "Application Error" and a
// text naming the error and its message.
using StartupErrorReport = std::function<void(const QString &caption, const QString &text)>;

// Takes the application title from the executable's name, reads the deployment settings
// and creates the main window, then the hidden password-change window. Returns nothing
// (and reports) when creating them fails.
std::unique_ptr<Windows> createWindows(const StartupErrorReport &report);

// The two windows with the settings given; throws when they cannot be made.
std::unique_ptr<Windows> createWindows(const config::DeploymentSettings &settings);

} // namespace app
