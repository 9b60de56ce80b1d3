# Installed layout and the Debian package (cpack -G DEB in a build tree):
#   <libdir>/smd/plugins/kv7120pd9hx2.so   the plug-in, in the host's plug-in folder
#   <libdir>/libsmdhost.so.1                the host runtime (installed by host/)
#   bin/kvhost                              the host program, finding the runtime beside it
#   share/doc/kv7120pd9hx2/                 README and docs/
#   lib/systemd/system/kvhost@.service      kvhost polling /etc/kvhost/<site>.json
#   share/man/man1/kvhost.1                 the man page, from kvhost's help
#   share/bash-completion/completions/kvhost
install(TARGETS kv7120pd9hx2 LIBRARY DESTINATION ${KV_PLUGIN_INSTALL_DIR})

if(TARGET kvhost)
  # Relative, so that the tree works wherever it is unpacked, not only under /usr.
  set_target_properties(kvhost PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS kvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(kv_service ${PROJECT_BINARY_DIR}/app/service)
  install(FILES ${kv_service}/kvhost@.service DESTINATION lib/systemd/system)
  install(FILES ${kv_service}/kvhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES app/service/kvhost.bash-completion DESTINATION share/bash-completion/completions
          RENAME kvhost)
endif()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
set(CPACK_PACKAGE_NAME kv7120pd9hx2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kv7120pd9hx2 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Modbus RTU driver plug-in for a precision air-conditioning unit, with the host program kvhost")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kv_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kv7120pd9hx2 developers <kv7120pd9hx2@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The plug-in needs only the C and C++ runtimes; kvhost and the host runtime bring jsoncpp and
# libmodbus, SQLite, ncurses for kvhost watch, libmosquitto, and libcurl and zlib for InfluxDB
# (Debian 12's sonames); `kvhost plot` runs gnuplot when it is there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libjsoncpp25 (>= 1.9.5), libmodbus5 (>= 3.1.6), libsqlite3-0 (>= 3.40), libncursesw6 (>= 6.4), libtinfo6 (>= 6.4), libmosquitto1 (>= 2.0.11), libcurl4 (>= 7.88.1), zlib1g (>= 1:1.2.13)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox")
include(CPack)
