# corvamote_add_tests(NAME SOURCES ... [LIBS ...] [PROPERTIES ...]) builds one
# GoogleTest executable and registers its tests with CTest; PROPERTIES go to
# every test (for example RESOURCE_LOCK pulseaudio). The tests are labelled
# with their folder under tests/ ("recording", "platform", ...), and the program
# joins that folder's build target tests_<folder>. Parameterised cases are
# named (PrintToStringParamName or a name function), so their CTest names end
# in that name, without the printed parameter (NO_PRETTY_VALUES).
#
# A test's time-out is a net against a hang, not a measure of speed: it leaves
# room for a machine that other work keeps busy (load average 20 and more),
# where a test that takes seconds alone can take ten times as long.
set(CORVAMOTE_TEST_TIMEOUT 300)

function(corvamote_add_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${CORVAMOTE_TEST_TIMEOUT})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  set_property(GLOBAL APPEND PROPERTY CORVAMOTE_TESTS_IN_${folder} ${name})
  get_property(folders GLOBAL PROPERTY CORVAMOTE_TEST_FOLDERS)
  if(NOT folder IN_LIST folders)
    set_property(GLOBAL APPEND PROPERTY CORVAMOTE_TEST_FOLDERS ${folder})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${folder} ${ARG_PROPERTIES})
endfunction()
