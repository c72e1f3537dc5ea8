// The Windows test programs' way to a known folder, such as the user's roaming
// application-data folder (where libpq and the program look for their files).
#pragma once

#include <QDir>
#include <QString>

#include <shlobj.h>

namespace testsupport {

// The folder with forward slashes, or empty when Windows does not know it.
inline QString knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

inline QString roamingAppData() { return knownFolder(FOLDERID_RoamingAppData); }

} // namespace testsupport
