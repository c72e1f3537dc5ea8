#pragma once

#include "launcher/ModuleStart.h"

#include <QList>

namespace testsupport {

// Records module starts instead of making them, while it lives.
struct StartRecorder {
    StartRecorder()
    {
        previous = launcher::setModuleStarter([this](const launcher::ModuleStart &start) { starts << start; });
    }
    ~StartRecorder() { launcher::setModuleStarter(previous); }
    StartRecorder(const StartRecorder &) = delete;
    StartRecorder &operator=(const StartRecorder &) = delete;

    QList<launcher::ModuleStart> starts;
    launcher::ModuleStarter previous;
};

} // namespace testsupport
