# Debian's mingw-w64 cross compiler for 64-bit Windows. The posix thread model is the one whose
# libstdc++ has std::thread, std::jthread and std::stop_token.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENVIK_MINGW_TRIPLE}-windres)

# Libraries, headers and CMake packages come from the Windows sysroot (and the folders the project
# appends) only; the host's /usr/include must never reach the cross compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${BRENVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest's discovery) run under Debian's 64-bit Wine; the wine script would
# only look for a 32-bit loader first.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
