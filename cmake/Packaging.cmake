# Installed layout and the Debian package (cpack -G DEB in a build tree):
#   <libdir>/smd/plugins/kv7120pd9hx2.so    the plug-in, in the host's plug-in folder
#   <libdir>/kv7120pd9hx2/libsmdhost.so.1   the stand-in host runtime, kvhost's alone: in a
#                                           folder of the package, found by kvhost's RUNPATH
#   bin/kvhost                              the host program
#   lib/systemd/system/kvhost@.service      kvhost polling /etc/kvhost/<site>.json
#   share/man/man1/kvhost.1.gz              the man page, from kvhost's help
#   share/bash-completion/completions/kvhost
#   share/snmp/mibs/KVHOST-MIB.txt          kvhost's MIB, written from the point list at build time
#   lib/sysusers.d/kvhost.conf              the service's user and group kvhost, whose members
#                                           read the history and command the service (made by
#                                           the postinst, as at boot)
#   /etc/kvhost/                            the sites' settings files: root:kvhost, 0750 (the
#                                           postinst gives it the group)
#   share/kvhost/                           for a fleet of sites: Prometheus alerting rules, a
#                                           site's mosquitto bridge and the central broker's ACL
#   share/doc/kv7120pd9hx2/                 copyright, changelog.gz, README and docs/, and
#                                           examples/site.json, a site that kvhost check takes
# One package holds the plug-in and kvhost, so that its documents are all in the folder that
# Debian gives a package, under the package's name.
set(kv_package_name kv7120pd9hx2)
set(kv_private_libdir ${CMAKE_INSTALL_LIBDIR}/${kv_package_name})
set(kv_maintainer "kv7120pd9hx2 developers <kv7120pd9hx2@example.invalid>")

install(TARGETS kv7120pd9hx2 LIBRARY DESTINATION ${KV_PLUGIN_INSTALL_DIR})
# Its soname's link and the file, not the unversioned link for linking against it: nothing
# else builds against it.
install(TARGETS smdhost LIBRARY DESTINATION ${kv_private_libdir} NAMELINK_SKIP)

set(kv_package_files ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${kv_package_files})
# The changelog names the version that is packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/package/changelog kv_changelog_head LIMIT_COUNT 1)
if(NOT kv_changelog_head MATCHES "^${kv_package_name} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog begins \"${kv_changelog_head}\", not version "
                      "${PROJECT_VERSION} of ${kv_package_name}")
endif()
add_custom_command(
  OUTPUT ${kv_package_files}/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/package/changelog > changelog.gz
  WORKING_DIRECTORY ${kv_package_files}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/package/changelog
  COMMENT "changelog.gz")
add_custom_target(kv_package_changelog ALL DEPENDS ${kv_package_files}/changelog.gz)

if(TARGET kvhost)
  # Relative, so that the tree works wherever it is unpacked, not only under /usr.
  set_target_properties(kvhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${kv_private_libdir}")
  install(TARGETS kvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(kv_service ${PROJECT_BINARY_DIR}/app/service)
  install(FILES ${kv_service}/kvhost@.service DESTINATION lib/systemd/system)
  install(FILES ${kv_service}/kvhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES app/service/kvhost.bash-completion DESTINATION share/bash-completion/completions
          RENAME kvhost)
  install(FILES app/service/site.json DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES app/service/kvhost.sysusers DESTINATION lib/sysusers.d RENAME kvhost.conf)
  install(FILES ${PROJECT_BINARY_DIR}/app/snmp/KVHOST-MIB.txt DESTINATION share/snmp/mibs)
  install(DIRECTORY DESTINATION /etc/kvhost)
  install(FILES app/service/fleet/kvhost-alerts.yml app/service/fleet/kvhost-bridge.conf
                app/service/fleet/kvhost-central.acl DESTINATION share/kvhost)
endif()

install(FILES cmake/package/copyright ${kv_package_files}/changelog.gz README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's architecture is the target's, not the build machine's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*)$")
  set(kv_deb_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(kv_deb_arch amd64)
else()
  set(kv_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${kv_package_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kv7120pd9hx2 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus RTU plug-in for an air-conditioning unit, and kvhost")
set(CPACK_PACKAGE_DESCRIPTION
    "kv7120pd9hx2.so is a device-driver plug-in for a host monitoring
framework: it polls one model of precision air-conditioning unit over
Modbus RTU, answers commands confirmed by the unit's echo and exports a
JSON view of every value.

kvhost loads the plug-in as the framework does and supervises the units
of a line (serial, Modbus TCP or RTU over TCP): MQTT, Prometheus metrics,
InfluxDB, an SQLite history, SNMP as an AgentX subagent of snmpd,
commands through a control socket, the tools of commissioning and a
simulator of the unit.
kvhost@.service polls a site described by /etc/kvhost/SITE.json.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kv_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${kv_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The plug-in needs only the C and C++ runtimes; kvhost and the host runtime bring jsoncpp and
# libmodbus, SQLite and zstd for the history, ncurses for kvhost watch, libmosquitto, libcurl
# and zlib for InfluxDB, OpenSSL and libsodium for the web pages, net-snmp's agent library for
# the SNMP subagent (Debian 12's sonames); `kvhost plot` runs gnuplot when it is there, the
# trends page serves Debian's Chart.js when it is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libjsoncpp25 (>= 1.9.5), libmodbus5 (>= 3.1.6), libsqlite3-0 (>= 3.40), libzstd1 (>= 1.5.4), libncursesw6 (>= 6.4), libtinfo6 (>= 6.4), libmosquitto1 (>= 2.0.11), libcurl4 (>= 7.88.1), zlib1g (>= 1:1.2.13), libssl3 (>= 3.0.0), libsodium23 (>= 1.0.18), libsnmp40 (>= 5.9.3+dfsg)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox, snmpd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
