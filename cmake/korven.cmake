# korven_library(NAME [RECURSE] DEPS...): one static library per folder, made of every .cc in it
# (RECURSE: and in its sub-folders).
function(korven_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECURSE" "" "")
  if(arg_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(korven_${name} STATIC ${sources})
  target_include_directories(korven_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(arg_UNPARSED_ARGUMENTS)
    target_link_libraries(korven_${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# korven_test(NAME [SOURCES files...] DEPS...): one test program per tests/ folder, made of every
# .cc in it, or of the named SOURCES where a build can run only some of them.
function(korven_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  # Libraries may be named on either side of SOURCES: what is not a .cc file is one.
  set(libraries ${arg_UNPARSED_ARGUMENTS})
  set(sources "")
  foreach(item IN LISTS arg_SOURCES)
    if(item MATCHES "\\.cc$")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${item})
    else()
      list(APPEND libraries ${item})
    endif()
  endforeach()
  if(NOT arg_SOURCES)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  if(TARGET korven_test_support)
    target_link_libraries(test_${name} PRIVATE korven_test_support)
  else()
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(test_${name} PRIVATE ${libraries} GTest::gtest_main)
  korven_watch_beside(test_${name})
  if(WIN32)
    target_compile_options(test_${name} PRIVATE
      -include ${PROJECT_SOURCE_DIR}/tests/support/win32/posix_env.h)
  endif()
  korven_discover_tests(test_${name} ${name})
endfunction()

# korven_discover_tests(TARGET LABEL): registers the GoogleTest cases of a test program. A cross
# build lists them when ctest starts, under the emulator, so building never runs the programs.
# KORVEN_TEST_PROPERTIES, when the caller sets it, adds test properties (name value ...).
function(korven_discover_tests target label)
  if(CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS ${label} ${KORVEN_TEST_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} ${KORVEN_TEST_PROPERTIES})
  endif()
endfunction()

# korven_watch_beside(TARGET): the Linux build starts every child process under the watcher
# program korven-watch, which it looks for beside the module or program that holds its code.
# Puts a copy in the build folder of TARGET (a target of the calling folder, built there), kept
# current whenever the watcher changes. Nothing in the Windows build.
function(korven_watch_beside target)
  if(NOT TARGET korven-watch)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  string(MAKE_C_IDENTIFIER "korven_watch_in_${folder}" copy_target)
  if(NOT TARGET ${copy_target})
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/korven-watch
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korven-watch>
              ${CMAKE_CURRENT_BINARY_DIR}/korven-watch
      DEPENDS korven-watch)
    add_custom_target(${copy_target} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/korven-watch)
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()
