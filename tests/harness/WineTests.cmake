# Registration of the tests that run under Wine through talvo_harness.py (cross tree only).
#
#   talvo_wine_suite(<name> <script> [ARGS <arg>...])
#
# lists the cases of <script> (tests/harness/list_cases.py: unittest Class.method names, or
# the names of a SCENARIOS list) and registers each as a ctest test <name>.<case>, running
# `python3 <script> <args>... <case>`. A script without cases is registered whole as <name>.
# Every harness has its own Xvfb, ports, Wine prefix and wineserver, so these tests run in
# parallel under ctest -j; they share only the base prefix of the tree, which the test
# wine_base_prefix makes first. Cases are listed again whenever the script changes.
include_guard(GLOBAL)

function(talvo_wine_test_environment out)
  set(${out} "TALVO_BUILD_DIR=${CMAKE_BINARY_DIR};TALVO_NATIVE_DIR=${TALVO_NATIVE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/harness;TALVO_PROGRAM=win" PARENT_SCOPE)
endfunction()

talvo_wine_test_environment(environment)
add_test(NAME wine_base_prefix
         COMMAND ${TALVO_PYTHON} ${CMAKE_SOURCE_DIR}/tests/harness/talvo_harness.py base-prefix)
set_tests_properties(wine_base_prefix PROPERTIES
  ENVIRONMENT "${environment}" TIMEOUT 900 LABELS wine FIXTURES_SETUP talvo_base_prefix)

function(talvo_wine_suite name script)
  cmake_parse_arguments(PARSE_ARGV 2 SUITE "" "" "ARGS")
  talvo_wine_test_environment(environment)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(COMMAND ${TALVO_PYTHON} ${CMAKE_SOURCE_DIR}/tests/harness/list_cases.py ${script}
                  OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" cases "${cases}")
  set(names "")
  if(cases)
    foreach(case IN LISTS cases)
      add_test(NAME ${name}.${case} COMMAND ${TALVO_PYTHON} ${script} ${SUITE_ARGS} ${case})
      list(APPEND names ${name}.${case})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${TALVO_PYTHON} ${script} ${SUITE_ARGS})
    set(names ${name})
  endif()
  set_tests_properties(${names} PROPERTIES
    ENVIRONMENT "${environment}" TIMEOUT 900 LABELS wine FIXTURES_REQUIRED talvo_base_prefix)
endfunction()
