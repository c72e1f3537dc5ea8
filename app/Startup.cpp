/*
 * Builds the windows in two layers: one overload creates them from given settings and lets
 * exceptions pass, the other loads the settings, calls the first and turns a std::exception into a
 * report and a null result.
 */
#include "app/Startup.h"

#include "app/TfrmKEZ.h"
#include "config/Settings.h"
#include "ui/Notices.h"

#include <QCoreApplication>

namespace app {

std::unique_ptr<Windows> createWindows(const config::DeploymentSettings &settings)
{
    auto windows = std::make_unique<Windows>();
    windows->frmKEZ = std::make_unique<TfrmKEZ>(settings);
    // Needs frmKEZ first, which creates and owns this window; the pointer here must not be
    // deleted.
    windows->frmParola = windows->frmKEZ->createPasswordWindow();
    return windows;
}

std::unique_ptr<Windows> createWindows(const StartupErrorReport &report)
{
    ui::setApplicationTitle(ui::applicationTitleFromExecutable(QCoreApplication::applicationFilePath()));
    try {
        return createWindows(config::DeploymentSettings::load());
    } catch (const std::exception &error) {
        const char *kind = dynamic_cast<const config::SettingsError *>(&error) ? "SettingsError" : "Exception";
        report(QStringLiteral("Application Error"),
               QStringLiteral("%1: %2").arg(QLatin1String(kind), ui::errorBoxText(ui::errorMessage(error))));
        return nullptr;
    }
}

} // namespace app
