# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers, static runtime, and Wine
# to run the test programs. Expects STUB_MINGW_TRIPLE (x86_64-w64-mingw32 or i686-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model: the runtime then needs no winpthreads, whose clock imports a function
# Windows XP lacks. GCC 12's runtime has no std::thread or std::mutex in that model, so threads
# and locks come from the platform layer (platform.h).
set(CMAKE_C_COMPILER ${STUB_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${STUB_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${STUB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${STUB_MINGW_TRIPLE}-gcc-ar-win32 CACHE FILEPATH "")
set(CMAKE_RANLIB ${STUB_MINGW_TRIPLE}-gcc-ranlib-win32 CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${STUB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# download-stub.exe and the test programs need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in a prefix of this build's own (its process list, mutexes and
# files are then the tests' alone). Test discovery waits until the tests run, so building needs
# no Wine.
get_filename_component(_stub_wine_run ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_stub_wine_run} --prefix ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
