# Every outside dependency, found once for the whole tree.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)

# jsoncpp's headers only: the plug-in resolves jsoncpp from the process that loads it.
add_library(kv_jsoncpp_headers INTERFACE)
target_include_directories(kv_jsoncpp_headers INTERFACE ${JSONCPP_INCLUDE_DIRS})

if(KV_BUILD_APP)
  pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET GLOBAL libmodbus)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
  find_package(CLI11 CONFIG REQUIRED)
  pkg_check_modules(NCURSES REQUIRED IMPORTED_TARGET GLOBAL ncursesw)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET GLOBAL libmosquitto)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
  # The history's blocks of records and roll-ups.
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  # The web server: HTTPS through OpenSSL, the users' password hashes through libsodium.
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  # The SNMP subagent: net-snmp's agent library and its base (not its MIB modules). Its headers
  # differ by architecture and Debian's -dev packages of two cannot be installed together, so a
  # cross build takes them from KV_NETSNMP_ROOT, the target's packages unpacked there
  # (scripts/deps.sh: unpack_armhf_netsnmp), and never the build machine's.
  set(KV_NETSNMP_ROOT "" CACHE PATH "the target's net-snmp -dev package unpacked (cross builds)")
  if(CMAKE_CROSSCOMPILING)
    find_path(KV_NETSNMP_INCLUDE net-snmp/net-snmp-config.h
              PATHS ${KV_NETSNMP_ROOT}/usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    foreach(library netsnmp netsnmpagent)
      find_library(KV_${library}_LIBRARY ${library}
                   PATHS ${KV_NETSNMP_ROOT}/usr/lib/${KV_TARGET_TRIPLET} NO_DEFAULT_PATH
                   NO_CMAKE_FIND_ROOT_PATH)
    endforeach()
  else()
    find_path(KV_NETSNMP_INCLUDE net-snmp/net-snmp-config.h)
    find_library(KV_netsnmp_LIBRARY netsnmp)
    find_library(KV_netsnmpagent_LIBRARY netsnmpagent)
  endif()
  if(NOT KV_NETSNMP_INCLUDE OR NOT KV_netsnmp_LIBRARY OR NOT KV_netsnmpagent_LIBRARY)
    message(FATAL_ERROR "net-snmp's agent library is missing (Debian: libsnmp-dev; a cross "
                        "build: source scripts/deps.sh and run unpack_armhf_netsnmp, which "
                        "unpacks it into KV_NETSNMP_ROOT='${KV_NETSNMP_ROOT}')")
  endif()
  add_library(kv_netsnmp INTERFACE)
  target_include_directories(kv_netsnmp SYSTEM BEFORE INTERFACE ${KV_NETSNMP_INCLUDE})
  target_link_libraries(kv_netsnmp INTERFACE ${KV_netsnmpagent_LIBRARY} ${KV_netsnmp_LIBRARY})
endif()

if(KV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# A process that loads the plug-in must bring jsoncpp and the framework's runtime itself, even
# where it calls little of either: link them whatever the linker's as-needed default.
add_library(kv_plugin_host_process INTERFACE)
target_link_options(kv_plugin_host_process INTERFACE -Wl,--no-as-needed)
target_link_libraries(kv_plugin_host_process INTERFACE smdhost PkgConfig::JSONCPP ${CMAKE_DL_LIBS})
