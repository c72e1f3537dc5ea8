#pragma once

#include <QFont>
#include <QString>

namespace ui {

// The family asked for when the system has it. Otherwise, for the two families the layout
// is measured in (Tahoma, MS Sans Serif), Wine's free Tahoma, added to the program's own
// fonts the first time it is needed; failing that, a sans serif of similar width that is
// installed (Liberation Sans, Arial or DejaVu Sans).
QString installedFamily(const QString &wanted);

// Both windows' own font: Tahoma, 8 points.
QFont windowFont();

// Where the copies are looked for; by default Debian's fonts-wine folder. Families already
// chosen are chosen again at their next use. For tests: there is no setting for it.
void setLayoutFontFolder(const QString &folder);
QString layoutFontFolder();

} // namespace ui
