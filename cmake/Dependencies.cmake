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
endif()

if(KV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# A process that loads the plug-in must bring jsoncpp and the framework's runtime itself, even
# where it calls little of either: link them whatever the linker's as-needed default.
add_library(kv_plugin_host_process INTERFACE)
target_link_options(kv_plugin_host_process INTERFACE -Wl,--no-as-needed)
target_link_libraries(kv_plugin_host_process INTERFACE smdhost PkgConfig::JSONCPP ${CMAKE_DL_LIBS})
