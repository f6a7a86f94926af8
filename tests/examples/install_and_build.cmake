# Installs the build BUILD_DIR into a new prefix under WORK, builds the example caller against
# that prefix alone, with the build's generator, C compiler and sanitizers, and runs it.
#   cmake -D BUILD_DIR=<build folder> -D WORK=<scratch folder> -P install_and_build.cmake
load_cache(${BUILD_DIR} READ_WITH_PREFIX build_ CMAKE_HOME_DIRECTORY CMAKE_GENERATOR
           CMAKE_C_COMPILER CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR KORVEN_SANITIZE)
set(top ${WORK})
file(REMOVE_RECURSE ${top})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${top}/prefix)
foreach(file ${build_CMAKE_INSTALL_INCLUDEDIR}/korven_bridge.h
             ${build_CMAKE_INSTALL_LIBDIR}/libkorven-gui-native.so
             ${build_CMAKE_INSTALL_LIBDIR}/libkorven-gui-native.so.1
             ${build_CMAKE_INSTALL_LIBDIR}/korven-partitions.ps1
             ${build_CMAKE_INSTALL_LIBDIR}/korven-watch
             ${build_CMAKE_INSTALL_LIBDIR}/cmake/KorvenNative/KorvenNativeConfig.cmake
             ${build_CMAKE_INSTALL_LIBDIR}/cmake/KorvenNative/KorvenNativeConfigVersion.cmake)
  if(NOT EXISTS ${top}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# A module built with the sanitizers needs their runtime in the program that loads it.
# clang's C programs need the C++ half of that runtime named as well.
set(flags "")
set(link_flags "")
if(build_KORVEN_SANITIZE)
  set(flags "-fsanitize=address,undefined")
  if(build_CMAKE_C_COMPILER MATCHES "clang")
    set(link_flags "-fsanitize-link-c++-runtime -lstdc++")
  endif()
endif()
run(${CMAKE_COMMAND} -S ${build_CMAKE_HOME_DIRECTORY}/examples -B ${top}/build
    -G ${build_CMAKE_GENERATOR} -DCMAKE_C_COMPILER=${build_CMAKE_C_COMPILER}
    -DCMAKE_PREFIX_PATH=${top}/prefix "-DCMAKE_C_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
run(${CMAKE_COMMAND} --build ${top}/build)

set(EXAMPLE ${top}/build/format_verify)
set(WORK ${top}/run)
include(${CMAKE_CURRENT_LIST_DIR}/run_example.cmake)
file(REMOVE_RECURSE ${top})
