find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)

# jsoncpp's headers only: the plug-in resolves jsoncpp from the process that loads it.
add_library(kv_jsoncpp_headers INTERFACE)
target_include_directories(kv_jsoncpp_headers INTERFACE ${JSONCPP_INCLUDE_DIRS})
