# Reads every #include "..." of the tree and fails when a folder includes a folder that
# includes it back, or when a layer reaches one it must not know:
#   the framework (host/) never includes the plug-in; the plug-in (record/, view/, device/,
#   plugin/) never includes kvhost (app/) or the simulator (sim/); the simulator never uses
#   the plug-in's tables.
# Run as: cmake -DROOT=<source dir> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/host/*.h ${ROOT}/host/*.cpp ${ROOT}/record/*.h ${ROOT}/view/*.h ${ROOT}/view/*.cpp
     ${ROOT}/device/*.h ${ROOT}/device/*.cpp ${ROOT}/plugin/*.h ${ROOT}/plugin/*.cpp
     ${ROOT}/app/*.h ${ROOT}/app/*.cpp ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp)

# app/, view/ and host/ count by their rooms (app/cli, view/tools, host/include, ...).
function(folder_of path out)
  string(REGEX MATCH "^(app|view|host)/[^/]+/" room "${path}")
  if(room)
    string(REGEX REPLACE "/$" "" room "${room}")
    set(${out} ${room} PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[^/]+" top "${path}")
    set(${out} ${top} PARENT_SCOPE)
  endif()
endfunction()

set(edges "")
foreach(source IN LISTS sources)
  folder_of(${source} from)
  file(STRINGS ${ROOT}/${source} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
    if(target MATCHES "^smd/")
      set(target host/include/${target})
    endif()
    folder_of(${target} to)
    if(NOT to STREQUAL from)
      list(APPEND edges "${from}>${to}")
      set(where_${from}_${to} ${source})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES edges)

set(problems "")
foreach(edge IN LISTS edges)
  string(REPLACE ">" ";" ends ${edge})
  list(GET ends 0 from)
  list(GET ends 1 to)
  if("${to}>${from}" IN_LIST edges)
    list(APPEND problems "${from} and ${to} include each other (${where_${from}_${to}})")
  endif()
  set(forbidden FALSE)
  if(from MATCHES "^host/" AND to MATCHES "^(record|view|device|plugin)")
    set(forbidden TRUE)
  elseif(from MATCHES "^(record|view|device|plugin)" AND to MATCHES "^(app|sim)")
    set(forbidden TRUE)
  elseif(from STREQUAL "sim" AND to MATCHES "^(record|view|device|plugin|app)")
    set(forbidden TRUE)
  elseif(from STREQUAL "record" AND to MATCHES "^(view|device)")
    set(forbidden TRUE)
  elseif(from MATCHES "^view" AND to STREQUAL "device")
    set(forbidden TRUE)
  endif()
  if(forbidden)
    list(APPEND problems "${from} must not include ${to} (${where_${from}_${to}})")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layers:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files: every include runs one way")
