# What the Windows program needs beside it, for a MinGW cross build (there is no windeployqt
# for a Linux host, so the list is kept here): the Qt DLLs and the plugins the program
# loads, libpq with OpenSSL, libcurl and libxml2 (opened at first use), the MinGW run-time
# DLLs, and the licence of each. Nothing else: Qt Network and Qt Test, the offscreen and
# minimal platforms, the image-format and TLS plugins, OpenSSL's engines and legacy
# provider are not loaded by the program and do not ship.

# The folder of the SDK's DLLs, found from the import libraries CMake already found.
set(_zav_dll_hints)
foreach(_zav_library IN ITEMS "${PostgreSQL_LIBRARY}" "${CURL_LIBRARY}" "${LIBXML2_LIBRARY}" "${LibXml2_LIBRARY}")
  if(_zav_library)
    get_filename_component(_zav_library_dir "${_zav_library}" DIRECTORY)
    list(APPEND _zav_dll_hints "${_zav_library_dir}/../bin" "${_zav_library_dir}")
  endif()
endforeach()
if(QT6_INSTALL_PREFIX)
  list(APPEND _zav_dll_hints "${QT6_INSTALL_PREFIX}/bin")
endif()

set(ZAV_WINDOWS_DLLS)
foreach(_zav_dll IN ITEMS libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll libcurl-4.dll libxml2-2.dll)
  string(MAKE_C_IDENTIFIER "ZAV_DLL_${_zav_dll}" _zav_var)
  find_file(${_zav_var} ${_zav_dll} HINTS ${_zav_dll_hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${_zav_var})
    message(FATAL_ERROR "${_zav_dll} was not found beside the Windows libraries (${_zav_dll_hints})")
  endif()
  list(APPEND ZAV_WINDOWS_DLLS "${${_zav_var}}")
endforeach()

# The compiler's run-time DLLs: the SDK's stripped copies, else the compiler's own.
foreach(_zav_dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  string(MAKE_C_IDENTIFIER "ZAV_DLL_${_zav_dll}" _zav_var)
  find_file(${_zav_var} ${_zav_dll} HINTS ${_zav_dll_hints} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(_zav_found "${${_zav_var}}")
  if(NOT _zav_found)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${_zav_dll}
                    OUTPUT_VARIABLE _zav_found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_zav_found}" OR NOT EXISTS "${_zav_found}")
      message(FATAL_ERROR "the MinGW run-time DLL ${_zav_dll} was not found")
    endif()
  endif()
  list(APPEND ZAV_WINDOWS_DLLS "${_zav_found}")
endforeach()
install(FILES ${ZAV_WINDOWS_DLLS} DESTINATION .)

# Qt: the three modules the program links, the Windows platform and the Windows style
# (the one the Windows platform picks when it is there).
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> DESTINATION .)
find_package(Qt6 QUIET COMPONENTS Gui Widgets)
if(NOT TARGET Qt6::QWindowsIntegrationPlugin)
  message(FATAL_ERROR "Qt's Windows platform plugin (Qt6::QWindowsIntegrationPlugin) was not found")
endif()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
# Without it the windows would come up in Qt's classic Windows look, not the system's own.
if(NOT TARGET Qt6::QWindowsVistaStylePlugin)
  message(FATAL_ERROR "Qt's Windows style plugin (Qt6::QWindowsVistaStylePlugin) was not found")
endif()
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

# Licences: the SDK's own copies when it carries them (scripts/windows-sdk.sh keeps each
# source's licence and Debian copyright file), else Debian's copyright files of the same
# source packages on this machine; the full texts they refer to come from Debian's
# common-licenses, which a Windows machine lacks.
get_filename_component(_zav_sdk_licences "${QT6_INSTALL_PREFIX}/share/zav-kez-sdk/licenses" ABSOLUTE)
set(_zav_debian_copyright
  qt6-base=/usr/share/doc/libqt6core6/copyright
  openssl=/usr/share/doc/libssl3/copyright
  postgresql=/usr/share/doc/libpq5/copyright
  curl=/usr/share/doc/libcurl4/copyright
  libxml2=/usr/share/doc/libxml2/copyright
  mingw-w64=/usr/share/doc/mingw-w64-common/copyright
  gcc-mingw-w64=/usr/share/doc/gcc-mingw-w64-base/copyright)
foreach(_zav_entry IN LISTS _zav_debian_copyright)
  string(REPLACE "=" ";" _zav_pair "${_zav_entry}")
  list(GET _zav_pair 0 _zav_name)
  list(GET _zav_pair 1 _zav_copyright)
  if(IS_DIRECTORY "${_zav_sdk_licences}/${_zav_name}")
    install(DIRECTORY "${_zav_sdk_licences}/${_zav_name}/" DESTINATION licenses/${_zav_name})
  elseif(EXISTS "${_zav_copyright}")
    install(FILES "${_zav_copyright}" DESTINATION licenses/${_zav_name} RENAME copyright.txt)
  else()
    message(FATAL_ERROR "no licence found for ${_zav_name} (${_zav_copyright})")
  endif()
endforeach()
foreach(_zav_text IN ITEMS LGPL-3 GPL-3 Apache-2.0)
  install(FILES /usr/share/common-licenses/${_zav_text} DESTINATION licenses/common RENAME ${_zav_text}.txt)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/copyright DESTINATION licenses/zav-kez RENAME copyright.txt)
