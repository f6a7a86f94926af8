# The Windows ZIP (`cpack` in the build folder, or the `package` target): the install of the
# component "korven" with the licence texts of the toolchain's runtime libraries that -static
# links into the DLL, under one top folder korven-native-<version>-win64.
if(NOT WIN32 OR NOT TARGET korven-gui-native)
  return()
endif()

# libstdc++ and libgcc (GCC runtime library exception), the mingw-w64 runtime and winpthreads:
# the copyright files the Debian packages of the toolchain ship.
set(KORVEN_RUNTIME_LICENSES
    "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime-libraries.txt"
    "/usr/share/doc/mingw-w64-x86-64-dev/copyright=mingw-w64-runtime-and-winpthreads.txt"
    CACHE STRING "Licence texts of the statically linked runtime: <file>=<name in the package>")
foreach(entry IN LISTS KORVEN_RUNTIME_LICENSES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "licence text ${source} not found; set KORVEN_RUNTIME_LICENSES")
  endif()
  install(FILES ${source} RENAME ${name}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/KorvenNative/licenses COMPONENT korven)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korven-native)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korven Manager native back end")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Only the component "korven": nothing of the tests or GoogleTest.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};korven;/")
include(CPack)
