# The layout of the headers, checked from the sources: varn/varn.hpp reaches every installed header (every one
# not in a detail/ folder), and a detail/ header stays inside its family. varn/<family>/ may include its own
# detail/ and core/detail/ (the shared internals); nothing else in varn/ and nothing in apps/, python/, bench/ or
# examples/ includes any detail/. The tests and fuzz targets of an internal unit include it, as they must.
# Usage: cmake -DSOURCE=<the source folder> -P check_headers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE)
  message(FATAL_ERROR "check_headers: -DSOURCE=<the source folder> is needed")
endif()

# The quoted includes of file, as written.
function(quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    list(APPEND found ${name})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(problems)

# Every installed header, and what varn.hpp reaches through the library's own includes.
file(GLOB_RECURSE headers RELATIVE ${SOURCE} ${SOURCE}/varn/*.hpp)
set(installed ${headers})
list(FILTER installed EXCLUDE REGEX "/detail/")
set(reached varn/varn.hpp)
set(todo varn/varn.hpp)
while(todo)
  list(POP_FRONT todo header)
  quoted_includes(${SOURCE}/${header} names)
  foreach(name IN LISTS names)
    if(name MATCHES "^varn/" AND NOT name IN_LIST reached AND EXISTS ${SOURCE}/${name})
      list(APPEND reached ${name})
      list(APPEND todo ${name})
    endif()
  endforeach()
endwhile()
foreach(header IN LISTS installed)
  if(NOT header IN_LIST reached)
    list(APPEND problems "varn/varn.hpp does not reach the installed header ${header}")
  endif()
endforeach()

# Where each detail/ include may stand.
file(GLOB_RECURSE library RELATIVE ${SOURCE} ${SOURCE}/varn/*.hpp ${SOURCE}/varn/*.cpp)
file(GLOB_RECURSE outside RELATIVE ${SOURCE}
  ${SOURCE}/apps/*.hpp ${SOURCE}/apps/*.cpp ${SOURCE}/python/*.hpp ${SOURCE}/python/*.cpp
  ${SOURCE}/bench/*.hpp ${SOURCE}/bench/*.cpp ${SOURCE}/examples/*.hpp ${SOURCE}/examples/*.cpp)
foreach(file IN LISTS library outside)
  set(family "")
  if(file MATCHES "^varn/([^/]+)/")
    set(family ${CMAKE_MATCH_1})
  endif()
  quoted_includes(${SOURCE}/${file} names)
  foreach(name IN LISTS names)
    if(NOT name MATCHES "(^|/)detail/")
      continue()
    endif()
    set(allowed FALSE)
    if(family AND name MATCHES "^varn/([^/]+)/detail/")
      if(CMAKE_MATCH_1 STREQUAL family OR CMAKE_MATCH_1 STREQUAL "core")
        set(allowed TRUE)
      endif()
    endif()
    if(family AND NOT file MATCHES "/detail/" AND file MATCHES "\\.hpp$")
      set(allowed FALSE)  # an installed header would name a header that is not installed
    endif()
    if(NOT allowed)
      list(APPEND problems "${file} includes ${name}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "headers out of place:\n  ${text}")
endif()
