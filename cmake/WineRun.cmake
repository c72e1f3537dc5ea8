# How this cross build runs its own Windows programs under Wine (the icon tool at build
# time, the test programs under ctest): the Qt, libpq, OpenSSL, libcurl and libxml2 DLLs of
# the Windows prefix on Wine's DLL path, Qt's variables under Wine's WINEQT_ names (Wine
# passes no QT_* variable on), QtTest's output on standard error, and Wine's own chatter off.

# Z:\ is the Linux root in every Wine prefix.
function(zav_wine_path out path)
  string(REPLACE "/" "\\" windows_path "${path}")
  set(${out} "Z:${windows_path}" PARENT_SCOPE)
endfunction()

set(ZAV_WINDOWS_SDK "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  if(EXISTS "${prefix}/bin/Qt6Core.dll")
    set(ZAV_WINDOWS_SDK "${prefix}")
    break()
  endif()
endforeach()
if(NOT ZAV_WINDOWS_SDK)
  message(FATAL_ERROR "no Windows prefix with Qt's DLLs (bin/Qt6Core.dll) in CMAKE_PREFIX_PATH")
endif()

zav_wine_path(ZAV_WINE_DLL_PATH "${ZAV_WINDOWS_SDK}/bin")
zav_wine_path(ZAV_WINE_FONT_DIR "/usr/share/fonts/truetype/dejavu")
# Each as NAME=value, for `cmake -E env` and for ctest's ENVIRONMENT.
set(ZAV_WINE_ENVIRONMENT
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="
  "WINEPATH=${ZAV_WINE_DLL_PATH}"
  "WINEQT_FORCE_STDERR_LOGGING=1"
  "WINEQT_QPA_FONTDIR=${ZAV_WINE_FONT_DIR}")
# The command that runs a Windows program: Wine's prefix is WINEPREFIX when set (the test
# run's own), else one kept in the build folder.
set(ZAV_WINE_RUN ${CMAKE_COMMAND} -E env ${ZAV_WINE_ENVIRONMENT} WINEQT_QPA_PLATFORM=offscreen
    "ZAV_WINE_DEFAULT_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
    sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
