# The Windows build: the portable core, the Windows side of the platform layer and the core's tests.
include(cmake/windows_deps.cmake)

file(GLOB_RECURSE BRENVIK_CORE_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER BRENVIK_CORE_SOURCES EXCLUDE REGEX "/src/main\\.cpp$|/src/platform/(linux|windows)/")
add_library(brenvik_core STATIC ${BRENVIK_CORE_SOURCES})
target_include_directories(brenvik_core PUBLIC src)
target_link_libraries(brenvik_core PUBLIC fmt::fmt Threads::Threads PkgConfig::FFMPEG PkgConfig::TOMLPP)

file(GLOB BRENVIK_WINDOWS_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
add_library(brenvik_platform_windows STATIC ${BRENVIK_WINDOWS_SOURCES})
target_compile_definitions(brenvik_platform_windows PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(brenvik_platform_windows PUBLIC brenvik_core)

include(CTest)
if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    file(GLOB_RECURSE BRENVIK_CORE_TESTS CONFIGURE_DEPENDS tests/*_test.cpp)
    list(FILTER BRENVIK_CORE_TESTS EXCLUDE REGEX "/tests/e2e/|/tests/platform/|x11_capture")
    add_executable(brenvik_core_tests ${BRENVIK_CORE_TESTS})
    target_include_directories(brenvik_core_tests PRIVATE tests)
    target_link_libraries(brenvik_core_tests PRIVATE brenvik_core brenvik_platform_windows
        GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(brenvik_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
