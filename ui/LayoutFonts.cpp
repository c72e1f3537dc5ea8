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

// Wine's copy that stands for a family, and the family it adds. Wine's MS Sans Serif is a
// bitmap face of one size that would not grow on a denser screen: its scalable Tahoma
// stands in for it, as Windows itself draws MS Sans Serif in a close relative of Tahoma.
// Wine's bold Tahoma is left out: it has the bold widths but the regular strokes, and the
// font system emboldens the regular face instead.
struct Copy {
    QString file;
    QString family;
};

// Adds the copy that stands for a family; the family to ask for then, or empty.
QString addCopy(const QString &family)
{
    static const QHash<QString, Copy> copies{
        {QStringLiteral("Tahoma"), {QStringLiteral("tahoma.ttf"), QStringLiteral("Tahoma")}},
        {QStringLiteral("MS Sans Serif"), {QStringLiteral("tahoma.ttf"), QStringLiteral("Tahoma")}},
    };
    const auto copy = copies.constFind(family);
    if (copy == copies.cend() || folder().isEmpty())
        return {};
    if (QFontDatabase::hasFamily(copy->family))
        return copy->family;
    const QString path = QDir(folder()).filePath(copy->file);
    if (!QFileInfo::exists(path))
        return {};
    const int id = QFontDatabase::addApplicationFont(path);
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(copy->family) ? copy->family : QString();
}

} // namespace

QString installedFamily(const QString &wanted)
{
    // Asking for an installed family by name spares the font system a search for
    // substitutes at every new font.
    auto found = chosen().find(wanted);
    if (found == chosen().end()) {
        QString family = wanted;
        if (!QFontDatabase::hasFamily(wanted)) {
            family = addCopy(wanted);
            for (const QString &standIn : {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}) {
                if (family.isEmpty() && QFontDatabase::hasFamily(standIn))
                    family = standIn;
            }
            if (family.isEmpty())
                family = wanted;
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
