# Fails when a shipped DLL holds the path of a folder on a Unix machine, as the one that
# built it: OpenSSL, for one, opens files under the folders compiled into it, and on Windows
# such a path means a folder under the current drive's root, which any user may create.
# Reads the DLLs' printable strings, as `strings` shows them.
#   DLLS      OpenSSL's, libpq's, libcurl's and libxml2's DLLs, apart by "|": no absolute Unix
#             path of two folders at least, at a string's start or after a blank, a quote or
#             "=" (a URL's path, as in http://host/a/b, is not one)
#   QT_DLLS   Qt's, apart by "|": no absolute Unix path of a source file (Qt's own list of
#             the folders where Unix systems keep certificates, and bytes of its data that
#             happen to look like a path, are allowed)
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)
foreach(variable IN ITEMS DLLS QT_DLLS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "NoBuildFolders.cmake needs -D${variable}=")
  endif()
endforeach()
string(REPLACE "|" ";" dlls "${DLLS}")
string(REPLACE "|" ";" qt_dlls "${QT_DLLS}")
set(any_folder "(^|[ \"'=])/[A-Za-z0-9_.+-]+/[A-Za-z0-9_.+-]+")
set(source_file "(^|[ \"'=])/[A-Za-z0-9_.+-]+/.*[.](c|cc|cpp|cxx|h|hpp)$")
set(failed FALSE)
foreach(dll IN LISTS dlls qt_dlls)
  if(dll STREQUAL "")
    continue()
  endif()
  if(dll IN_LIST dlls)
    set(pattern "${any_folder}")
  else()
    set(pattern "${source_file}")
  endif()
  file(STRINGS "${dll}" found REGEX "${pattern}")
  list(LENGTH found count)
  if(count GREATER 0)
    set(failed TRUE)
    list(SUBLIST found 0 5 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message("${dll}: ${count} strings name a Unix folder, for example:\n  ${shown}")
  else()
    message("${dll}: no Unix folder named")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "a shipped DLL names a folder of the machine that built it")
endif()
