# Cross-builds for Linux on arm64 with Debian's g++-aarch64-linux-gnu, whose
# libraries and headers live in /usr/aarch64-linux-gnu. Programs built here
# (the tests, when ctest lists and runs them) run under qemu-aarch64-static.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
# CORVIT_ARM64_PREFIX adds a folder of arm64 packages (GoogleTest built for
# arm64 by scripts/arm64.sh) to those searched.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_AR aarch64-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB aarch64-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

find_program(CORVIT_QEMU_AARCH64 qemu-aarch64-static)
if(CORVIT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVIT_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
if(CORVIT_ARM64_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CORVIT_ARM64_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
