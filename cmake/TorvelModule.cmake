# torvel_module(NAME DEPS <targets...> [SUBDIRS <folders...>] [TEST_DEPS <targets...>]
#               [TEST_ENV <NAME=VALUE...>])
#
# One static library per module folder: every *.cpp directly in the folder is a source, and every
# *.cpp in its tests/ folder goes into one GoogleTest program NAME_tests, run with TEST_ENV added to
# its environment. SUBDIRS names subfolders that belong to the same library, each with its own
# sources and tests/ gathered the same way (the application layer keeps one folder per subsystem).
# Includes are written from the project root ("library/core/result.h").
function(torvel_module name)
  cmake_parse_arguments(M "" "" "DEPS;SUBDIRS;TEST_DEPS;TEST_ENV" ${ARGN})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS M_SUBDIRS)
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(srcs "")
  set(tests "")
  foreach(folder IN LISTS folders)
    file(GLOB folder_srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
    file(GLOB folder_tests CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
    list(APPEND srcs ${folder_srcs})
    list(APPEND tests ${folder_tests})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    # A module of headers only (or one whose sources are still to come).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(TORVEL_BUILD_TESTS)
    if(tests)
      add_executable(${name}_tests ${tests})
      # A module's test files are compiled together, eight to a unit: each of them instantiates the
      # same test-framework and JSON templates, which is most of what building a test costs. Names in
      # a test file's anonymous namespace must therefore be unique among its module's tests.
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # A fixture in one file's anonymous namespace is not shared with the others in the unit.
      target_compile_options(${name}_tests PRIVATE -Wno-subobject-linkage)
      target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        TORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
      if(M_TEST_ENV)
        # The discovered tests' ENVIRONMENT property keeps only its first entry (the list is
        # flattened on its way through the discovery script), so TEST_ENV runs the program, and its
        # discovery, under env(1) instead.
        set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR "env;${M_TEST_ENV}")
      endif()
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "TORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
