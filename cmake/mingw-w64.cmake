# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# Two uses: the Qt-free platform unit alone (-DZAV_PLATFORM_ONLY=ON, preset mingw-cross),
# and the whole program against a prefix of Windows libraries named in CMAKE_PREFIX_PATH
# (the Windows SDK of scripts/windows-sdk.sh, preset mingw-full) with Debian's Qt tools as
# the host Qt (QT_HOST_PATH=/usr). Tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAV_MINGW_PREFIX}-windres)

# The ONLY modes below look under these roots alone, so the prefixes given in
# CMAKE_PREFIX_PATH (the Windows libraries) are roots too.
set(CMAKE_FIND_ROOT_PATH /usr/${ZAV_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and try_run() start the Windows programs through Wine's 64-bit loader.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
