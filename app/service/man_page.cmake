# Writes the man page of kvhost from its own help: the top-level --help through help2man, a
# section with the --help of every subcommand that it lists, and the keys of a settings file
# as `kvhost check --keys` lists them; then the page compressed for the package.
# Run as: cmake -DKVHOST=<program or wrapper> -DINCLUDE=<kvhost.h2m> -DVERSION=<x.y.z>
#               -DOUTPUT=<kvhost.1> -DWORK=<scratch file> -P man_page.cmake
# Every text is set in fill mode, so that man wraps it to the reader's width.
cmake_minimum_required(VERSION 3.25)

# The lines of a text as a list. Semicolons and brackets, which a list would take for its own,
# stand in as characters that no help text holds until roff() puts them back.
string(ASCII 1 kv_semicolon)
string(ASCII 2 kv_open)
string(ASCII 3 kv_close)
function(lines_of text out)
  string(REPLACE ";" "${kv_semicolon}" text "${text}")
  string(REPLACE "[" "${kv_open}" text "${text}")
  string(REPLACE "]" "${kv_close}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One line of plain text for roff: backslashes and hyphens escaped, a leading dot or quote
# kept from being read as a request.
function(roff line out)
  string(REPLACE "\\" "\\e" line "${line}")
  string(REPLACE "-" "\\-" line "${line}")
  string(REPLACE "${kv_semicolon}" ";" line "${line}")
  string(REPLACE "${kv_open}" "[" line "${line}")
  string(REPLACE "${kv_close}" "]" line "${line}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# A subcommand's --help as roff. CLI11 lays an item out as two spaces, its name, and its
# description from column 30 (on the next line when the name is longer); each item becomes a
# tagged paragraph. A line ending in a colon heads a paragraph; other indented lines (examples,
# tables) keep a line of their own; the rest is running text.
function(help_roff help out)
  lines_of("${help}" lines)
  set(text "")
  list(LENGTH lines count)
  set(index 0)
  while(index LESS count)
    list(GET lines ${index} line)
    math(EXPR index "${index} + 1")
    set(next "")
    if(index LESS count)
      list(GET lines ${index} next)
    endif()
    if(line STREQUAL "")
      string(APPEND text ".PP\n")
    elseif(line MATCHES "^Usage: [^ ]*kvhost (.*)$")
      roff("kvhost ${CMAKE_MATCH_1}" usage)
      string(APPEND text ".PP\n\\fBUsage:\\fR ${usage}\n")
    elseif(line MATCHES "^[^ ].*:$")
      roff("${line}" heading)
      string(APPEND text ".PP\n${heading}\n")
    elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
      roff("${CMAKE_MATCH_1}" tag)
      roff("${CMAKE_MATCH_3}" description)
      string(APPEND text ".TP\n\\fB${tag}\\fR\n${description}\n")
    elseif(next MATCHES "^                              " AND line MATCHES "^  ([^ ].*)$")
      roff("${CMAKE_MATCH_1}" tag)  # matched last: CMAKE_MATCH_1 is the name
      string(APPEND text ".TP\n\\fB${tag}\\fR\n")
    elseif(line MATCHES "^ +([^ ].*)$")
      # A continued description goes on with the item; an indented line of its own stays one.
      roff("${CMAKE_MATCH_1}" rest)
      if(line MATCHES "^                              ")
        string(APPEND text "${rest}\n")
      else()
        string(APPEND text ".br\n${rest}\n")
      endif()
    else()
      roff("${line}" plain)
      string(APPEND text "${plain}\n")
    endif()
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The keys of a settings file: `kvhost check --keys` gives each as "KEY: TYPE, default X" and
# what it sets on the indented line below.
function(settings_roff reference out)
  lines_of("${reference}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ :]+): (.*)$")
      roff("${CMAKE_MATCH_1}" key)
      roff("${CMAKE_MATCH_2}" kind)
      string(APPEND text ".TP\n\\fB${key}\\fR (${kind})\n")
    else()
      string(STRIP "${line}" line)
      roff("${line}" help)
      string(APPEND text "${help}\n")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${KVHOST} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvhost --help failed (${status})")
endif()
string(FIND "${top}" "Subcommands:" at)
string(SUBSTRING "${top}" ${at} -1 listed)
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listed}")

file(READ ${INCLUDE} text)

execute_process(COMMAND ${KVHOST} check --keys OUTPUT_VARIABLE reference RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvhost check --keys failed (${status})")
endif()
settings_roff("${reference}" settings)
string(APPEND text "\n[SETTINGS]\n"
       "A settings file (\\fB\\-\\-settings\\fR \\fIFILE\\fR, or the file of \\fBkvhost check\\fR)"
       " is one JSON object. It may hold each of the keys below; a flag on the command line wins"
       " over the file. A key that is none of them is an error, and so is a value of the wrong"
       " type; each error names the key as the file has it. Each unit of \\fBunits\\fR is an"
       " object with \\fBslave\\fR, \\fBname\\fR and \\fBappSetting\\fR.\n${settings}")

string(APPEND text "\n[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${KVHOST} ${name} --help OUTPUT_VARIABLE help)
  help_roff("${help}" page)
  string(APPEND text ".SS ${name}\n${page}")
endforeach()
file(WRITE ${WORK} "${text}")

execute_process(
  COMMAND help2man --no-info --version-string=${VERSION}
          "--name=drive the kv7120pd9hx2 air-conditioning plug-in over Modbus RTU"
          --include=${WORK} --output=${OUTPUT} ${KVHOST}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${errors}")
endif()
# As Debian keeps man pages: gzip at its best, without a name or time inside.
execute_process(COMMAND gzip -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed (${status})")
endif()
