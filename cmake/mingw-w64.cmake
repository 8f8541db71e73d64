# Cross-building varn for 64-bit Windows with Debian's mingw-w64 (posix threads), statically linked: the programs
# need no DLL beyond the system's. The dependencies come from VARN_WINDOWS_DEPS (scripts/windows builds them there);
# tests and the post-build test discovery run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_MINGW}-windres)

if(NOT VARN_WINDOWS_DEPS)
  set(VARN_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps/prefix)
endif()
get_filename_component(VARN_WINDOWS_DEPS ${VARN_WINDOWS_DEPS} ABSOLUTE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARN_WINDOWS_DEPS VARN_WINE)

set(CMAKE_FIND_ROOT_PATH ${VARN_WINDOWS_DEPS} /usr/${VARN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: libz.dll.a sits beside libz.a in Debian's zlib for mingw-w64.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Large objects (the tests, the glTF reader) pass the COFF section limit without it.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

if(VARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_WINE})
endif()
