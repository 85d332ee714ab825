# The libraries of the Windows cross build, under the target names the native build gets from
# find_package and pkg-config: OpenSSL, libcurl and jsoncpp as static libraries cross-built by
# scripts/build-windows-deps.sh, and GoogleTest built here from Debian's googletest sources.

if(NOT STUB_WINDOWS_DEPS)
  if(DEFINED ENV{STUB_DEPS_CACHE})
    set(_cache "$ENV{STUB_DEPS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_cache "$ENV{XDG_CACHE_HOME}/download-stub/windows-deps")
  else()
    set(_cache "$ENV{HOME}/.cache/download-stub/windows-deps")
  endif()
  set(STUB_WINDOWS_DEPS "${_cache}/${CMAKE_SYSTEM_PROCESSOR}" CACHE PATH
      "Cross-built libraries (include/, lib/) for this Windows architecture" FORCE)
endif()
if(NOT EXISTS "${STUB_WINDOWS_DEPS}/include/curl/curl.h" OR NOT EXISTS "${STUB_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "No cross-built libraries in ${STUB_WINDOWS_DEPS}; "
          "run scripts/build-windows-deps.sh ${CMAKE_SYSTEM_PROCESSOR}")
endif()
message(STATUS "Windows libraries: ${STUB_WINDOWS_DEPS}")

# pkg-config, if anything asks it, sees the cross-built libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${STUB_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(_inc "${STUB_WINDOWS_DEPS}/include")
set(_lib "${STUB_WINDOWS_DEPS}/lib")

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${_lib}/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_inc}"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${_lib}/libssl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_inc}"
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto")

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${_lib}/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_inc}"
  INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")

add_library(PkgConfig::JSONCPP STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::JSONCPP PROPERTIES
  IMPORTED_LOCATION "${_lib}/libjsoncpp.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_inc}")

set(CURL_FOUND TRUE)
set(OPENSSL_FOUND TRUE)
set(JSONCPP_FOUND TRUE)

# Debian ships no MinGW build of GoogleTest: build its sources into this tree, and answer the
# tests' find_package(GTest) with the targets made here.
if(STUB_BUILD_TESTS)
  set(STUB_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  if(NOT EXISTS "${STUB_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${STUB_GOOGLETEST_SOURCE} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${STUB_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's Notification is built on std::mutex, which the win32 thread model's runtime
  # lacks; it takes one of its own (its locks are critical sections already).
  target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
  target_compile_options(gtest PUBLIC -include ${CMAKE_SOURCE_DIR}/tests/support/gtest_notification.h)
  set(_gtest_config "${CMAKE_BINARY_DIR}/googletest-config")
  file(WRITE "${_gtest_config}/GTestConfig.cmake"
    "# GoogleTest built inside this tree (cmake/windows-deps.cmake).\n"
    "foreach(t GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)\n"
    "  if(NOT TARGET \${t})\n"
    "    set(GTest_FOUND FALSE)\n"
    "    set(GTest_NOT_FOUND_MESSAGE \"\${t} is not defined\")\n"
    "    return()\n"
    "  endif()\n"
    "endforeach()\n")
  set(GTest_DIR "${_gtest_config}" CACHE PATH "" FORCE)
endif()
