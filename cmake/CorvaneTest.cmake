# corvane_add_test(NAME SOURCES files... [LIBS targets...] [LABELS labels...] [ENV VAR=value] [LOCK resource]
#                  [COST seconds] [PROCESS_PER_TEST])
# One GoogleTest executable, run whole as one CTest test of its name. A sanitizer executable that loads
# the toolkit's libraries takes one to two seconds of CPU time only to start and end, more than most of
# its tests take: one process per test spent most of the test command's time on start-ups (and listing
# the tests after each link cost as much again). A failing test names itself in the output ("[  FAILED  ]
# Suite.Test"); to run one test alone, run the executable with --gtest_filter=Suite.Test.
# PROCESS_PER_TEST: each test becomes a CTest test of its own, run in a process of its own, for the
# executables whose tests count on a fresh process (the thread's message queue, what is made once per
# process and what a test leaves behind there).
# Tests that share a LOCK never run at the same time (loop_devices: tests that attach loop devices or
# list the system's disks, which those change).
# COST: about the seconds the executable takes alone on one core under the sanitizers, given to the
# longest ones. CTest starts the costliest tests first, and a fresh build has no timings of its own yet:
# without it a long test started last keeps the run going on one core while the others idle.
# Tests labelled "concurrency" also run in the ThreadSanitizer build, which builds only them: the target
# concurrency_tests stands for their executables (and what those depend on).
add_custom_target(concurrency_tests)

# Under the sanitizers an executable that links the static layers carries about a million relative
# relocations (mostly the sanitizer's records of every global), which a position-independent executable
# applies again at every start: test executables are linked at a fixed address instead, which takes a
# third to a half off their start and a quarter off the executable. lld links them in well under half
# the CPU time of the default linker.
set(CORVANE_TEST_LINK_OPTIONS -no-pie)
if(CORVANE_LLD)
  list(APPEND CORVANE_TEST_LINK_OPTIONS -fuse-ld=lld)
endif()

function(corvane_add_test name)
  cmake_parse_arguments(T "PROCESS_PER_TEST" "LOCK;COST" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE ${CORVANE_TEST_LINK_OPTIONS})
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
  set(properties ENVIRONMENT TZ=UTC)
  if(T_ENV)  # one further variable, VAR=value (the discovered tests' properties cannot carry a list)
    string(FIND "${T_ENV}" "=" split)  # the first "=" ends the name; the value may hold more
    string(SUBSTRING "${T_ENV}" 0 ${split} variable)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${T_ENV}" ${split} -1 value)
    # Qt's offscreen platform makes one 800 x 600 screen, smaller than most windows of the program, which
    # fit their screen's work area: the tests' windows get a desktop-sized screen (at 96 DPI) instead.
    if(variable STREQUAL "QT_QPA_PLATFORM" AND value STREQUAL "offscreen")
      set(value "offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/platform/qt/desktop_screen.json")
    endif()
    list(APPEND properties ENVIRONMENT_MODIFICATION "${variable}=set:${value}")
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_PROCESS_PER_TEST)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}  # tests find their fixtures from the source folder
      PROPERTIES ${properties}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # An executable all of whose tests skipped (no loop device, no root) shows as skipped. CTest takes a
  # match for a skip even where the test failed, so the expression holds only where gtest's summary ends
  # with the list of skipped tests: after a failure it ends with the list of failed ones.
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    ENVIRONMENT TZ=UTC
    SKIP_REGULAR_EXPRESSION
      "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]+\n)+$")
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${variable}=set:${value}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
