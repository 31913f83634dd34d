# torvel_module(NAME DEPS <targets...> [SUBDIRS <folders...>] [TEST_DEPS <targets...>]
#               [TEST_ENV <NAME=VALUE...>])
#
# One static library per module folder: every *.cpp directly in the folder is a source, and every
# *.cpp in its tests/ folder goes into one GoogleTest program NAME_tests, run with TEST_ENV added to
# its environment. SUBDIRS names subfolders that belong to the same library, each with its own
# sources and tests/ gathered the same way.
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
      # Every test carries its module's label, the folder's name (`ctest -L '^sidecar$'`; one
      # name for a subsystem's folders in several layers, so `faces` runs them all); a layer's own
      # module (app/ itself) is labelled with its name less the prefix, and a module in a folder
      # below a subsystem's folder (app/fast_index/commands) with the subsystem's name. One label
      # only: the discovered tests' properties are flattened like their ENVIRONMENT (above).
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      string(REPLACE "/" ";" parts ${rel})
      list(LENGTH parts depth)
      if(depth EQUAL 1)
        string(REGEX REPLACE "^torvel_" "" label ${name})
      else()
        list(GET parts 1 label)
      endif()
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "TORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS ${label})
    endif()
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
    if(TARGET ${name}_tests)
      add_dependencies(${name}_tests ${name}_includes)
    endif()
  endforeach()
endfunction()
