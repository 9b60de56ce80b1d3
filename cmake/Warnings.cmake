# Every project target gets the same warnings; -Werror is on unless KV_WERROR is switched off.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                             $<$<BOOL:${KV_WERROR}>:-Werror>)
