# torvel_folder_label(OUT)
#
# The label of the tests of the current folder: its path below the project with "_" for "/"
# (indexer/watch: indexer_watch). `ctest -L '^indexer_watch$'` runs that folder's tests, and, as
# ctest reads a label as a pattern, `ctest -L watch` those of every folder named watch.
function(torvel_folder_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" label ${rel})
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# torvel_folder_tests(SOURCES <files...> LINK <targets...> [ENV <NAME=VALUE...>])
#
# The GoogleTest program of the current folder's tests, torvel_LABEL_tests with the folder's label
# (indexer/watch: torvel_indexer_watch_tests), linked with LINK and run with ENV added to its
# environment; every test it holds carries the label. Sets TORVEL_TEST_PROGRAM in the caller's
# scope to the program's name.
function(torvel_folder_tests)
  cmake_parse_arguments(T "" "" "SOURCES;LINK;ENV" ${ARGN})
  torvel_folder_label(label)
  set(program torvel_${label}_tests)
  add_executable(${program} ${T_SOURCES})
  # A folder's test files are compiled together, eight to a unit: each of them instantiates the
  # same test-framework and JSON templates, which is most of what building a test costs. Names in
  # a test file's anonymous namespace must therefore be unique among its folder's tests.
  set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A fixture in one file's anonymous namespace is not shared with the others in the unit.
  target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
  target_link_libraries(${program} PRIVATE ${T_LINK} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${program} PRIVATE
    TORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_ENV)
    # The discovered tests' ENVIRONMENT property keeps only its first entry (the list is
    # flattened on its way through the discovery script), so ENV runs the program, and its
    # discovery, under env(1) instead.
    set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR "env;${T_ENV}")
  endif()
  # One label only: the discovered tests' properties are flattened like their ENVIRONMENT (above).
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS ${label})
  set(TORVEL_TEST_PROGRAM ${program} PARENT_SCOPE)
endfunction()

# torvel_module(NAME DEPS <targets...> [SUBDIRS <folders...>] [TEST_DEPS <targets...>]
#               [TEST_ENV <NAME=VALUE...>])
#
# One static library per module folder: every *.cpp directly in the folder is a source, and every
# *.cpp in its tests/ folder goes into the folder's test program (torvel_folder_tests: for
# indexer/watch, torvel_indexer_watch_tests with the label indexer_watch), linked with TEST_DEPS
# and run with TEST_ENV added to its environment. SUBDIRS names subfolders that belong to the same
# library, each with its own sources and tests/ gathered the same way.
# Includes are written from the project root ("library/core/result.h"). The module records its
# folders and the modules it names, which torvel_check_includes() reads.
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
  set_target_properties(${name} PROPERTIES
    TORVEL_FOLDERS "${folders}" TORVEL_DEPS "${M_DEPS}" TORVEL_TEST_DEPS "${M_TEST_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TORVEL_MODULE_FOLDERS ${folders})
  if(TORVEL_BUILD_TESTS AND tests)
    torvel_folder_tests(SOURCES ${tests} LINK ${name} ${M_TEST_DEPS} ENV ${M_TEST_ENV})
    set_target_properties(${name} PROPERTIES TORVEL_TEST_PROGRAM ${TORVEL_TEST_PROGRAM})
  endif()
endfunction()

# The project-relative folders of the modules in `targets` that are modules of this tree.
function(torvel_module_folders out)
  set(result "")
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      get_target_property(target_folders ${target} TORVEL_FOLDERS)
      if(target_folders)
        foreach(folder IN LISTS target_folders)
          file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
          list(APPEND result ${rel})
        endforeach()
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# torvel_check_includes(<modules...>)
#
# Makes each module's build refuse an include of a folder of this tree that the module does not
# name: every "platform/...", "library/...", "indexer/..." or "app/..." include of its sources
# must lie in the module itself or in a module of its DEPS, and one of its tests in those or in a
# module of its TEST_DEPS (tests may also use the test helpers of a program's folder, which has no
# module). The check (cmake/CheckIncludes.cmake) runs before the module compiles, again whenever
# one of its files changes. Call it once every module it names exists.
function(torvel_check_includes)
  get_property(known GLOBAL PROPERTY TORVEL_MODULE_FOLDERS)
  torvel_module_folders(known_rel ${known})
  foreach(name IN LISTS ARGN)
    get_target_property(deps ${name} TORVEL_DEPS)
    get_target_property(test_deps ${name} TORVEL_TEST_DEPS)
    get_target_property(folders ${name} TORVEL_FOLDERS)
    torvel_module_folders(own ${name})
    torvel_module_folders(named ${deps})
    torvel_module_folders(test_named ${test_deps})
    set(sources "")
    set(tests "")
    foreach(folder IN LISTS folders)
      file(GLOB folder_srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
      file(GLOB folder_tests CONFIGURE_DEPENDS ${folder}/tests/*.cpp ${folder}/tests/*.h)
      list(APPEND sources ${folder_srcs})
      list(APPEND tests ${folder_tests})
    endforeach()
    set(lists ${CMAKE_CURRENT_BINARY_DIR}/${name}_includes.cmake)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_includes.stamp)
    file(WRITE ${lists} "set(MODULE ${name})\n"
      "set(ROOT \"${PROJECT_SOURCE_DIR}\")\n"
      "set(SOURCES \"${sources}\")\n"
      "set(TESTS \"${tests}\")\n"
      "set(ALLOWED \"${own};${named}\")\n"
      "set(TEST_ALLOWED \"${own};${named};${test_named}\")\n"
      "set(KNOWN \"${known_rel}\")\n")
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLISTS=${lists} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
      DEPENDS ${sources} ${tests} ${lists} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
      COMMENT "Checking the includes of ${name}" VERBATIM)
    add_custom_target(${name}_includes DEPENDS ${stamp})
    add_dependencies(${name} ${name}_includes)
    get_target_property(test_program ${name} TORVEL_TEST_PROGRAM)
    if(test_program)
      add_dependencies(${test_program} ${name}_includes)
    endif()
  endforeach()
endfunction()
