# tarvok_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [SERIAL])
#
# One GoogleTest program; every test case becomes a CTest test. Label "threaded" marks suites
# that start threads (they also run under ThreadSanitizer); SERIAL keeps timing-sensitive suites
# from running beside others on a small machine.
function(tarvok_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})  # tests/wine.h
  if(WIN32)
    # Every thread of a test program is in the process's multithreaded apartment, as in the
    # audio engine's process.
    target_link_libraries(${T_NAME} PRIVATE tarvok_windows_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  # The discovered tests' properties pass through a generated script that drops list separators,
  # so several labels travel as one comma-joined label; `ctest -L threaded` matches by regex.
  string(JOIN "," joined_labels ${T_LABELS})
  set(props LABELS "${joined_labels}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(WIN32)
    # Under Wine every process shares the one registry of the prefix, and the tests own keys in it.
    list(APPEND props RESOURCE_LOCK tarvok_registry)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 300)
endfunction()

# tarvok_add_test_folder(PREFIX <p> LIBS <targets...> THREADED_IF <regex> [SERIAL_SUITES <names...>]
#                        [STANDIN_SUITES <names...>])
#
# One test program per *_test.cpp of the calling folder, named <p>_<file>, labelled <p>; a suite
# whose source matches THREADED_IF (it starts threads) is also labelled `threaded`. Suites that
# test the stand-in platform itself, or need its controls throughout, are not built on Windows.
function(tarvok_add_test_folder)
  cmake_parse_arguments(F "" "PREFIX;THREADED_IF" "LIBS;SERIAL_SUITES;STANDIN_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    if(WIN32 AND name IN_LIST F_STANDIN_SUITES)
      continue()
    endif()
    set(labels ${F_PREFIX})
    file(STRINGS ${source} threaded REGEX "${F_THREADED_IF}")
    if(threaded)
      list(APPEND labels threaded)
    endif()
    set(serial "")
    if(name IN_LIST F_SERIAL_SUITES)
      set(serial SERIAL)
    endif()
    tarvok_add_test(NAME ${F_PREFIX}_${name} SOURCES ${source} LIBS ${F_LIBS} LABELS ${labels} ${serial})
  endforeach()
endfunction()

# The main of every test program on Windows, with the registry keys the tests own.
if(WIN32)
  add_library(tarvok_windows_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/windows_test_main.cpp
                                              ${CMAKE_CURRENT_LIST_DIR}/../tests/support/owned_registry_keys.cpp)
  target_include_directories(tarvok_windows_test_main PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarvok_windows_test_main PUBLIC GTest::gtest tarvok::platform ole32)
endif()
