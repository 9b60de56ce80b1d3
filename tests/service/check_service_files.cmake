# The service files as the .deb installs them: systemd-analyze verify accepts the unit (with
# ExecStart pointed at the built kvhost), man renders the page within 80 columns, kvhost check
# takes the example site, bash completes subcommands and options from kvhost's help. A tool that is missing or cannot run here is skipped with a line.
# Run as: cmake -DSERVICE_DIR=<build dir of app/service> -DSOURCE_DIR=<app/service>
#               -DINSTALLED_KVHOST=<path in the unit> -DKVHOST=<the built kvhost, or a wrapper
#               that runs it> -DWORK=<dir> -P ...
cmake_minimum_required(VERSION 3.25)
set(problems "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The unit.
find_program(analyze systemd-analyze)
if(analyze)
  file(READ ${SERVICE_DIR}/kvhost@.service unit)
  string(REPLACE "${INSTALLED_KVHOST}" "${KVHOST}" unit "${unit}")
  file(WRITE ${WORK}/kvhost@site.service "${unit}")
  execute_process(COMMAND ${analyze} verify --man=no ${WORK}/kvhost@site.service
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(err MATCHES "(Failed to initialize|System has not been booted|Operation not permitted)")
    message(STATUS "skipped: systemd-analyze cannot run here: ${err}")
  elseif(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    list(APPEND problems "systemd-analyze verify: ${out}${err}")
  endif()
  # Standard output is the journal: the service prints nothing there.
  string(REGEX MATCH "\nExecStart=[^\n]* poll --format none " exec_start "${unit}")
  if(NOT exec_start)
    list(APPEND problems "the unit's poll does not have --format none")
  endif()
  foreach(setting IN ITEMS "User=kvhost" "SupplementaryGroups=dialout"
                           "ProtectSystem=strict" "StateDirectory=kvhost/%i"
                           "ExecReload=/bin/kill -HUP $MAINPID"
                           "Restart=on-failure" "RestartPreventExitStatus=2"
                           "AssertPathExists=/etc/kvhost/%i.json" "Group=kvhost"
                           "RuntimeDirectory=kvhost/%i" "RuntimeDirectoryMode=0750"
                           "StateDirectoryMode=0750" "UMask=0077"
                           "Environment=KVHOST_SITE=%i")
    string(FIND "${unit}" "\n${setting}\n" at)
    if(at LESS 0)
      list(APPEND problems "the unit lacks ${setting}")
    endif()
  endforeach()
  # A reload reads the settings anew: the file that ExecStart names is made again by a reload,
  # before its SIGHUP, and at the start.
  string(REGEX MATCH "\nExecStart=[^\n]* --settings ([^ \n]+) " settings_given "${unit}")
  set(settings_file "${CMAKE_MATCH_1}")
  foreach(made IN ITEMS ExecStartPre ExecReload)
    string(FIND "${unit}"
           "\n${made}=+/usr/bin/install -m 0400 -o kvhost /etc/kvhost/%i.json ${settings_file}\n"
           at)
    if(NOT settings_given OR at LESS 0)
      list(APPEND problems "the unit's ${made}= does not make ${settings_file}, which ExecStart reads")
    endif()
  endforeach()
  string(FIND "${unit}" "\nExecStopPost=+/bin/rm -f ${settings_file}\n" removed)
  if(NOT settings_given OR removed LESS 0)
    list(APPEND problems "the unit does not remove ${settings_file} when the service stops")
  endif()
  # kvhost command --site finds the socket where the unit has it, open to the group.
  string(FIND "${unit}" " --control /run/kvhost/%i/control.sock --control-group kvhost" at)
  if(at LESS 0)
    list(APPEND problems "the unit's ExecStart has no control socket in /run/kvhost/%i")
  endif()
else()
  message(STATUS "skipped: no systemd-analyze (scripts/deps.sh installs systemd)")
endif()

# The man page.
find_program(man_program man)
if(man_program)
  execute_process(COMMAND ${man_program} -l -P cat ${SERVICE_DIR}/kvhost.1
                  RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(APPEND problems "man -l kvhost.1: ${err}")
  endif()
  foreach(text IN ITEMS "KVHOST(1)" "EXIT STATUS" "Usage: kvhost probe" "--trace" "rejected")
    string(FIND "${page}" "${text}" at)
    if(at LESS 0)
      list(APPEND problems "the man page lacks \"${text}\"")
    endif()
  endforeach()
  # As a terminal of 80 columns shows it: every section, each key of a settings file with its
  # type and default, and no line wider than the terminal.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${man_program} -l
                          ${SERVICE_DIR}/kvhost.1.gz
                  OUTPUT_VARIABLE page ERROR_VARIABLE err)
  foreach(text IN ITEMS "SETTINGS" "EXAMPLES" "EXIT STATUS" "SEE ALSO" "COMMANDS"
                        "timeout-ms (integer, default 1000)" "units (array of objects"
                        "appSetting (object" "kvhost check /etc/kvhost/site1.json")
    string(FIND "${page}" "\n${text}" at)
    string(FIND "${page}" " ${text}" indented)
    if(at LESS 0 AND indented LESS 0)
      list(APPEND problems "the man page at 80 columns lacks \"${text}\"")
    endif()
  endforeach()
  # wc -L counts columns, whatever the characters take in bytes.
  execute_process(COMMAND sh -c "LC_ALL=C.UTF-8 MANWIDTH=80 '${man_program}' -l \"$1\" | wc -L"
                          - ${SERVICE_DIR}/kvhost.1.gz
                  OUTPUT_VARIABLE width OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT width MATCHES "^[0-9]+$" OR width GREATER 80)
    list(APPEND problems "the man page at 80 columns has a line of ${width} columns")
  endif()
else()
  message(STATUS "skipped: no man (scripts/deps.sh installs man-db)")
endif()

# The example site of the package is one that kvhost takes, three units on one line.
execute_process(COMMAND ${KVHOST} check ${SOURCE_DIR}/site.json
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "units: crac-1 (slave 1), crac-2 (slave 2), crac-3 (slave 3)" at)
string(FIND "${out}" "set points: temperature 16.0 to 32.0 °C, humidity 30.0 to 70.0 %RH" limits)
if(NOT status EQUAL 0 OR at LESS 0 OR limits LESS 0)
  list(APPEND problems "kvhost check site.json: exit ${status}: ${out}${err}")
endif()

# The completion: bash completes as a user would type.
find_program(bash_program bash)
foreach(case IN ITEMS "pr|probe" "watch --tr|--trace" "command t|temperature" "|scan"
                       "alarms --o|--open")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 typed)
  list(GET parts 1 expected)
  file(WRITE ${WORK}/complete.sh
       "source ${SOURCE_DIR}/kvhost.bash-completion\n"
       "COMP_WORDS=(${KVHOST} ${typed})\n"
       "[ -z \"${typed}\" ] || [ \"\${typed: -1}\" = ' ' ] && COMP_WORDS+=('')\n"
       "COMP_CWORD=$(( \${#COMP_WORDS[@]} - 1 ))\n"
       "_kvhost\n"
       "printf '%s\\n' \"\${COMPREPLY[@]}\"\n")
  execute_process(COMMAND ${bash_program} ${WORK}/complete.sh OUTPUT_VARIABLE words
                  ERROR_VARIABLE err)
  string(REPLACE "\n" ";" words "${words}")
  if(NOT expected IN_LIST words)
    list(APPEND problems "completing \"kvhost ${typed}\" gives [${words}], not ${expected} ${err}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "service files:\n  ${text}")
endif()
