# The layers of the program as the build sees them.
#
# Every library's headers are reached as "<folder>/<name>.h", and only by a target that
# links that library: each folder gets an include root of its own in the build tree (a
# folder holding one symbolic link, named like the folder, to the sources), so a file that
# includes a header of a library it does not link fails to compile, and no file can reach
# up into a layer above its own.

# zav_public_headers(<target> <folder>): <target> offers the headers of <folder>.
function(zav_public_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} RESULT failed SYMBOLIC)
  endif()
  if(EXISTS ${root}/${folder}/CMakeLists.txt)
    target_include_directories(${target} PUBLIC ${root})
  else()
    # No symbolic links here (Windows without developer mode): the whole tree is reachable
    # on this machine; the Linux build keeps the layers honest.
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# Every target a target links, itself included, as far as this build defines them.
function(zav_link_closure target out)
  set(seen ${${out}})
  if(target IN_LIST seen OR NOT TARGET ${target})
    return()
  endif()
  list(APPEND seen ${target})
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    list(APPEND seen ${aliased})
    set(target ${aliased})
  endif()
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(TARGET ${link})
      zav_link_closure(${link} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zav_require_no_widgets(<target>...): stops the configuration when one of these links Qt's
# widgets or its GUI module, however indirectly.
function(zav_require_no_widgets)
  foreach(target IN LISTS ARGN)
    set(closure "")
    zav_link_closure(${target} closure)
    foreach(forbidden IN ITEMS Qt6::Widgets Qt6::Gui Qt::Widgets Qt::Gui)
      if(forbidden IN_LIST closure)
        message(FATAL_ERROR "${target} must not need windows, yet it links ${forbidden} (through: ${closure})")
      endif()
    endforeach()
  endforeach()
endfunction()
