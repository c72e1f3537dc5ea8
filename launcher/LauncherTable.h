#pragma once

#include <QString>
#include <array>

namespace launcher {

// Which file starts which application: an applications row whose text equals a caption
// here, exactly, starts that file. Every press checks the entries from the top down.
struct LauncherEntry {
    QStringView caption;
    QStringView executable;
};

inline constexpr std::array<LauncherEntry, 10> LauncherTable{{
    {u"Orvel Tamis", u"\\Orvel.exe"},
    {u"Bremos", u"\\Bremo.exe"},
    {u"Pelvan", u"\\Pelvan.exe"},
    {u"Tosken", u"\\Toske.exe"},
    {u"Marundel", u"\\Marundel.exe"},
    {u"Quoral Dravik", u"\\Quose.exe"},
    {u"Venubar", u"\\Venubar.exe"},
    {u"Ilsatorum", u"\\Ilsatorum.exe"},
    {u"Haldreve", u"\\Haldreve.exe"},
    {u"Vorm", u"\\Vorm.exe"},
}};

} // namespace launcher
