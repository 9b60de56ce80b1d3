# Fails when smilint (Debian's smitools) says anything of the MIB module at level 3, reading the
# SMIv2 base modules it imports from erlang-snmp, where Debian ships them.
# Run as: cmake -DMIB=<KVHOST-MIB.txt> -P check_mib.cmake
cmake_minimum_required(VERSION 3.25)
find_program(SMILINT smilint)
if(NOT SMILINT)
  message(FATAL_ERROR "smilint is missing (Debian's smitools; scripts/deps.sh installs it)")
endif()
file(GLOB base_modules /usr/lib/erlang/lib/snmp-*/mibs)
if(NOT base_modules)
  message(FATAL_ERROR "the SMIv2 base modules are missing (Debian's erlang-snmp; scripts/deps.sh "
                      "installs it)")
endif()
if(NOT EXISTS ${MIB})
  message(FATAL_ERROR "${MIB} is missing: the build writes it")
endif()
list(GET base_modules 0 base_modules)
set(ENV{SMIPATH} ${base_modules})
# -c /dev/null: none of the system's settings, which hide some errors.
execute_process(COMMAND ${SMILINT} -c /dev/null -l 3 -s ${MIB} OUTPUT_VARIABLE said
                ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "smilint -l 3 finds fault with ${MIB} (status ${status}):\n${said}")
endif()
