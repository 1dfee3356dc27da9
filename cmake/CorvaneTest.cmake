# corvane_add_test(NAME SOURCES files... [LIBS targets...] [LABELS labels...] [ENV VAR=value] [LOCK resource])
# One GoogleTest executable; each of its tests becomes a CTest test. Tests that share a LOCK never run at the
# same time (loop_devices: tests that attach loop devices or list the system's disks, which those change).
# Tests labelled "concurrency" also run in the ThreadSanitizer build, which builds only them: the target
# concurrency_tests stands for their executables (and what those depend on).
add_custom_target(concurrency_tests)

# Each test runs in a process of its own, and under the sanitizers an executable that links the static
# layers carries about a million relative relocations (mostly the sanitizer's records of every global),
# which a position-independent executable applies again at every start: test executables are linked at a
# fixed address instead, which takes a third to a half off a test's start and a quarter off the
# executable. lld links them in well under half the CPU time of the default linker.
find_program(CORVANE_LLD ld.lld)
set(CORVANE_TEST_LINK_OPTIONS -no-pie)
if(CORVANE_LLD)
  list(APPEND CORVANE_TEST_LINK_OPTIONS -fuse-ld=lld)
endif()

function(corvane_add_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE ${CORVANE_TEST_LINK_OPTIONS})
  set(properties ENVIRONMENT TZ=UTC)
  if(T_ENV)  # one further variable, VAR=value (the discovered tests' properties cannot carry a list)
    string(FIND "${T_ENV}" "=" split)  # the first "=" ends the name; the value may hold more
    string(SUBSTRING "${T_ENV}" 0 ${split} variable)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${T_ENV}" ${split} -1 value)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${variable}=set:${value}")
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}  # tests find their fixtures from the source folder
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
