# Writes the man page of kvhost from its own help: the top-level --help through help2man, and
# a section with the --help of every subcommand that it lists.
# Run as: cmake -DKVHOST=<program or wrapper> -DINCLUDE=<kvhost.h2m> -DVERSION=<x.y.z>
#               -DOUTPUT=<kvhost.1> -DWORK=<scratch file> -P man_page.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${KVHOST} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kvhost --help failed (${status})")
endif()
string(FIND "${top}" "Subcommands:" at)
string(SUBSTRING "${top}" ${at} -1 listed)
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listed}")

file(READ ${INCLUDE} text)
string(APPEND text "\n[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${KVHOST} ${name} --help OUTPUT_VARIABLE help)
  string(REGEX REPLACE "Usage: [^ ]*kvhost " "Usage: kvhost " help "${help}")
  # Plain text for roff: backslashes doubled, a leading dot or quote escaped.
  string(REPLACE "\\" "\\\\" help "${help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
  string(APPEND text ".SS ${name}\n.nf\n${help}\n.fi\n")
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
