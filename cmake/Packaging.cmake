# Packages made from this build: a .deb on Linux by CPack (scripts/package.sh); on Windows
# an MSI, which scripts/windows-installer.sh makes with wixl from what `cmake --install` puts
# in place (app/, and the DLLs, plugins and licences listed in WindowsRuntime.cmake).

set(CPACK_PACKAGE_NAME ${ZAV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZAV_KEZ developers")
set(ZAV_PACKAGE_MAINTAINER "ZAV_KEZ maintainers <maintainers@zav-kez.example>"
    CACHE STRING "Name and e-mail address written as the package's maintainer")
set(CPACK_PACKAGE_CONTACT "${ZAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign-on and launcher for the ZAV business modules")
# Lines of at most 80 characters, as Debian shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "ZAV_KEZ signs a user on to a PostgreSQL server, lists the companies that user"
  "may work with, signs an operator on to the chosen company and starts the"
  "operator's modules with the server, company database, operator and port on"
  "their command line. Operators change their password here, and each sign-on"
  "hands the day's reference exchange rates to the company database.")
set(CPACK_STRIP_FILES ON)
# Packing installs what is built and builds nothing itself (scripts/package.sh builds
# first): checking every test target again would cost half a minute each time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # The installed tree is flat, as windeployqt lays it out: the program, the DLLs it loads
  # and Qt's plugin folders side by side, licences in licenses/.
  if(CMAKE_CROSSCOMPILING)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsRuntime.cmake)
  else()
    # A native Windows build: windeployqt copies the Qt DLLs and plugins the installed
    # program needs next to it (with MinGW, the compiler's run-time DLLs too); MSVC's
    # run-time comes from CMake's list. vcpkg keeps it under tools/Qt6/bin. libpq, libcurl
    # and libxml2 are loaded at first use, so no tool finds them: they and their own
    # dependencies (OpenSSL among them) are listed in ZAV_RUNTIME_DLLS.
    set(ZAV_RUNTIME_DLLS "" CACHE STRING "DLLs the program loads at first use, shipped beside it (a list)")
    if(ZAV_RUNTIME_DLLS)
      install(FILES ${ZAV_RUNTIME_DLLS} DESTINATION .)
    endif()
    find_program(ZAV_WINDEPLOYQT windeployqt
                 HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin")
    if(ZAV_WINDEPLOYQT)
      install(CODE "execute_process(COMMAND \"${ZAV_WINDEPLOYQT}\" --no-translations
                      \"\${CMAKE_INSTALL_PREFIX}/ZAV_KEZ.exe\" COMMAND_ERROR_IS_FATAL ANY)")
    else()
      message(WARNING "windeployqt was not found: the installed program will lack Qt's DLLs")
    endif()
    if(MSVC)
      set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
      include(InstallRequiredSystemLibraries)
    endif()
  endif()
  # The package is the MSI that scripts/windows-installer.sh makes, not a CPack one.
  return()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps finds what the executable links (Qt, the C++ runtime); libpq, libcurl
  # and libxml2 are opened at first use, so their packages are named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Pipeline mode needs libpq 14, the HTTPS-only protocol lists libcurl 7.85.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5 (>= 14), libcurl4 (>= 7.85.0), libxml2 (>= 2.9)")
  # Tahoma, the font the windows are laid out for.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
