# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads variant); tests run
# under Wine. The libraries it links against come from scripts/windows-deps:
#   scripts/windows-deps
#   cmake -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(TARVOK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix"
    CACHE PATH "Prefix holding the Windows builds of FFTW and GoogleTest (scripts/windows-deps)")
get_filename_component(TARVOK_WINDOWS_DEPS "${TARVOK_WINDOWS_DEPS}" ABSOLUTE)
# try_compile projects read this file again with an empty cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVOK_WINDOWS_DEPS)

# Libraries, headers and package configs only from the deps prefix and the mingw sysroot, never
# the host's; programs (tools run during the build) only from the host.
set(CMAKE_FIND_ROOT_PATH "${TARVOK_WINDOWS_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(_tarvok_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tarvok_wine_run}")

# The GCC runtime, libstdc++ and winpthreads linked in, so every .exe and .dll imports only
# system DLLs and runs under Wine or on a user's machine without mingw's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
