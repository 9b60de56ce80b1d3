# The built plug-in, as the host sees it: loaded with dlopen from a process that brings the
# host runtime and jsoncpp, and checked for its soname, needed libraries and exports.
add_executable(plugin_load_test ${CMAKE_CURRENT_LIST_DIR}/plugin_load_test.cpp)
target_link_libraries(plugin_load_test PRIVATE smdhost PkgConfig::JSONCPP ${CMAKE_DL_LIBS}
                      GTest::gtest_main kv_warnings)
target_include_directories(plugin_load_test PRIVATE ${PROJECT_SOURCE_DIR})
# The test process must bring jsoncpp even where it uses little of it itself.
target_link_options(plugin_load_test PRIVATE -Wl,--no-as-needed)
target_compile_definitions(plugin_load_test PRIVATE
  KV_PLUGIN_PATH="$<TARGET_FILE:kv7120pd9hx2>")
add_dependencies(plugin_load_test kv7120pd9hx2)
gtest_discover_tests(plugin_load_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration)

find_program(KV_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
find_program(KV_NM NAMES ${CMAKE_NM} nm REQUIRED)
add_test(NAME plugin_elf_check
  COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:kv7120pd9hx2> -DREADELF=${KV_READELF}
          -DNM=${KV_NM} -P ${CMAKE_CURRENT_LIST_DIR}/check_plugin_elf.cmake)
set_tests_properties(plugin_elf_check PROPERTIES LABELS integration)
