# vesk_module(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Makes the static library vesk_<name> with the alias vesk::<name>.
# DEPS appear in the module's public headers; PRIVATE_DEPS only in its .cpp files.
function(vesk_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(vesk_${name} STATIC ${ARG_SOURCES})
    target_include_directories(vesk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vesk_${name} PUBLIC ${ARG_DEPS}
                          PRIVATE ${ARG_PRIVATE_DEPS} vesk_warnings)
  else()
    add_library(vesk_${name} INTERFACE)
    target_include_directories(vesk_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vesk_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(vesk::${name} ALIAS vesk_${name})
endfunction()

# vesk_vectorised(<name>): the module is built at -O3 (but in Debug builds), where its
# loops over samples and bins vectorise. Floating-point results stay the same, since no
# reassociation or contraction is allowed: only the work is done in lanes.
function(vesk_vectorised name)
  target_compile_options(vesk_${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
endfunction()

# vesk_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [SERIAL])
# One GoogleTest binary per module, one ctest entry per TEST, labelled with the
# module's name (ctest -L '^db$'). SERIAL runs each of its tests with nothing beside
# it: tests that measure sound in real time through the sound server hear dropouts
# when the other tests take every core.
function(vesk_test name)
  if(NOT VESK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  if(TARGET vesk::${name})
    target_link_libraries(${name}_test PRIVATE vesk::${name})
  endif()
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main
                        vesk_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The limit catches a test that hangs; a sanitizer build runs the same work several
  # times slower.
  if(VESK_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
  # The labels are a list: among gtest_discover_tests' properties every label after the
  # first would be read as a property name (and the properties after it lost), so they
  # are set on the discovered tests by a file ctest reads after the discovery.
  set(labels ${name} ${ARG_LABELS})
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_labels.cmake")
  file(WRITE "${label_file}"
       "if(${name}_test_TESTS)\n"
       "  set_tests_properties(\${${name}_test_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()
