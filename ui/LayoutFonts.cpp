#include "ui/LayoutFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

namespace ui {

namespace {

QString &folder()
{
#ifdef _WIN32
    static QString path; // Windows has both families
#else
    static QString path = QStringLiteral("/usr/share/wine/fonts");
#endif
    return path;
}

QHash<QString, QString> &chosen()
{
    static QHash<QString, QString> families;
    return families;
}

// Adds the copies of a family found in the folder; true when the family is then known.
bool addCopies(const QString &family)
{
    static const QHash<QString, QStringList> files{
        {QStringLiteral("Tahoma"), {QStringLiteral("tahoma.ttf")}},
        {QStringLiteral("MS Sans Serif"), {QStringLiteral("ms_sans_serif.ttf")}},
    };
    bool added = false;
    for (const QString &file : files.value(family)) {
        const QString path = QDir(folder()).filePath(file);
        if (folder().isEmpty() || !QFileInfo::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        added = added || (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family));
    }
    return added;
}

} // namespace

QString installedFamily(const QString &wanted)
{
    // Asking for an installed family by name spares the font system a search for
    // substitutes at every new font.
    auto found = chosen().find(wanted);
    if (found == chosen().end()) {
        QString family = wanted;
        if (!QFontDatabase::hasFamily(wanted) && !addCopies(wanted)) {
            for (const QString &standIn : {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}) {
                if (QFontDatabase::hasFamily(standIn)) {
                    family = standIn;
                    break;
                }
            }
        }
        found = chosen().insert(wanted, family);
    }
    return *found;
}

QFont windowFont()
{
    return QFont(installedFamily(QStringLiteral("Tahoma")), 8);
}

void setLayoutFontFolder(const QString &path)
{
    folder() = path;
    chosen().clear();
}

QString layoutFontFolder()
{
    return folder();
}

} // namespace ui
