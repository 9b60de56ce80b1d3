# A build of the plug-in from its own sources with one row of a view table changed, for the
# tests that kvhost refuses a plug-in whose tables are not its own: the unit status section's
# cooling-mode row reads holding register 278 (offset 646) instead of 279 (offset 648). The
# changed header is written into the build tree and found before the source tree's.
#   kv_add_changed_row_plugin(TARGET)
function(kv_add_changed_row_plugin target)
  set(header ${PROJECT_SOURCE_DIR}/view/status.h)
  set(row [[{"制冷模式显示", 648, u16le, holding_register(279), Choice, kCoolingModeTexts}]])
  set(moved [[{"制冷模式显示", 646, u16le, holding_register(278), Choice, kCoolingModeTexts}]])
  file(READ ${header} text)
  string(FIND "${text}" "${row}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${header} has no row ${row} to change for ${target}")
  endif()
  string(REPLACE "${row}" "${moved}" text "${text}")
  set(changed ${CMAKE_CURRENT_BINARY_DIR}/${target}/view)
  file(WRITE ${changed}/status.h "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})

  set(sources ${PROJECT_SOURCE_DIR}/plugin/plugin_anchor.cpp)
  foreach(library IN ITEMS kv_view kv_device kv_plugin_objects)
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(files ${library} SOURCES)
    list(TRANSFORM files PREPEND ${dir}/)
    list(APPEND sources ${files})
  endforeach()
  add_library(${target} MODULE ${sources})
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target})
  target_link_libraries(${target} PRIVATE kv_record kv_jsoncpp_headers smd_host_headers kv_warnings)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports.map -Wl,--as-needed)
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()
