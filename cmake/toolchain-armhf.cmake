# Cross build for the controller: 32-bit ARM, hard float (arm-linux-gnueabihf), with Debian's
# cross toolchain against the armhf multiarch packages (dpkg --add-architecture armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KV_TARGET_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${KV_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KV_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KV_TARGET_TRIPLET})

# Libraries, packages and their configs come from the multiarch folders under / only; build
# tools run on the build machine.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KV_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# net-snmp's armhf headers and libraries, which scripts/deps.sh unpacks there (their -dev package
# cannot be installed beside the amd64 one).
set(KV_NETSNMP_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/deps/netsnmp-armhf CACHE PATH "")

# The cross binutils, so that the plug-in's ELF checks read the target's format.
set(CMAKE_READELF ${KV_TARGET_TRIPLET}-readelf CACHE FILEPATH "")
set(CMAKE_NM ${KV_TARGET_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_STRIP ${KV_TARGET_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KV_TARGET_TRIPLET}-objdump CACHE FILEPATH "")

# Tests run under user-mode emulation against the multiarch armhf runtime under / (the loader
# /lib/ld-linux-armhf.so.3 and the libraries in /usr/lib/arm-linux-gnueabihf), never against
# the cross toolchain's own libc under /usr/arm-linux-gnueabihf: mixing the two crashes any
# program that starts a thread.
find_program(KV_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_QEMU_ARM};-L;/ CACHE STRING "")
