# The Windows build's dependencies, from the cache folder that scripts/windows_deps.sh prints. They
# carry the same target names as the Linux packages, so the core links them the same way.
set(BRENVIK_WINDOWS_DEPS "" CACHE PATH "The folder scripts/windows_deps.sh prints")
if(NOT EXISTS "${BRENVIK_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "BRENVIK_WINDOWS_DEPS must name the folder scripts/windows_deps.sh prints")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${BRENVIK_WINDOWS_DEPS})

find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${BRENVIK_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)

# fmt and toml++ are header-only here; their folder holds nothing else of /usr/include.
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${BRENVIK_WINDOWS_DEPS}/sysinc)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(PkgConfig::TOMLPP INTERFACE IMPORTED)
target_include_directories(PkgConfig::TOMLPP INTERFACE ${BRENVIK_WINDOWS_DEPS}/sysinc)
target_compile_definitions(PkgConfig::TOMLPP INTERFACE TOML_HEADER_ONLY=1)

find_package(Threads REQUIRED)

# The programs carry their C++ runtime and winpthread, so only FFmpeg's DLLs need to be found.
# GCC 12 defines type_info::operator== inline under C++23 and in the static libstdc++ as well;
# the two are the same comparison, so the linker may keep either.
add_link_options(-static -Wl,--allow-multiple-definition)
# Discovery runs the test programs under Wine, which the test script prepares before ctest.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
