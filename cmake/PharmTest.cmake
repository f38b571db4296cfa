# pharm_add_test(NAME name LABEL layer SOURCES ... LIBS ... [ENV ...] [GUI] [TIMEOUT s]
#                [LOCK resource])
# One test program per unit; every test case becomes a CTest test carrying its layer's label.
# Tests of one LOCK never run at the same time (a folder outside the test that they share).
include(GoogleTest)
find_package(GTest REQUIRED)

function(pharm_add_test)
  cmake_parse_arguments(T "GUI" "NAME;LABEL;TIMEOUT;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pharm_testsupport GTest::gtest GTest::gmock)
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE pharm_testmain_gui)
  else()
    target_link_libraries(${T_NAME} PRIVATE pharm_testmain)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}" ${lock})
endfunction()
