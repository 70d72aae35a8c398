# tambrel_module(NAME <target> KIND native|app|app_ui [DEPS ...] [TEST_DEPS ...] [TEST_ENV ...])
#
# Declares one module: a static library built from every .cpp file below the calling folder
# (subfolders that carry their own CMakeLists.txt are modules of their own and are skipped),
# and, when the folder holds *_test.cpp files, one GoogleTest executable <target>_test whose
# tests are discovered into CTest.
#
# KIND native   plain C++ (no Qt); include root native/; tests use gtest_main.
# KIND app      model code (QtCore and friends); include roots app/ and native/; tests run
#               under a QCoreApplication main. Bundled into the tambrel_app shared library.
# KIND app_ui   widgets (QtWidgets); tests run under a QApplication main on the offscreen
#               platform. Bundled into tambrel_app as well.
# KIND test     a test-support library (fakes); never bundled into a deliverable.
#
# FULL_LEAK_STACKS: the tests reach an outside library built without frame pointers (libsecret
# and GLib) whose allocations scripts/sanitizer-suppressions/lsan.supp matches by name. In a
# sanitizer build these tests record allocation stacks with the slow unwinder, which sees
# through such libraries (about three times slower, so only where it is needed).

function(_tambrel_collect out_var pattern)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  set(_kept "")
  foreach(_f IN LISTS _all)
    get_filename_component(_dir ${_f} DIRECTORY)
    set(_skip FALSE)
    while(_dir)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
        set(_skip TRUE)
        break()
      endif()
      get_filename_component(_dir ${_dir} DIRECTORY)
    endwhile()
    if(NOT _skip)
      list(APPEND _kept ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
    endif()
  endforeach()
  set(${out_var} ${_kept} PARENT_SCOPE)
endfunction()

function(tambrel_module)
  cmake_parse_arguments(M "FULL_LEAK_STACKS" "NAME;KIND" "DEPS;TEST_DEPS;TEST_ENV;EXTRA_SOURCES"
                        ${ARGN})
  if(NOT M_NAME OR NOT M_KIND)
    message(FATAL_ERROR "tambrel_module needs NAME and KIND")
  endif()

  _tambrel_collect(_cpp "*.cpp")
  _tambrel_collect(_c "*.c")
  _tambrel_collect(_headers "*.h")
  set(_sources "")
  set(_tests "")
  foreach(_f IN LISTS _cpp _c)
    if(_f MATCHES "_test\\.(cpp|c)$")
      list(APPEND _tests ${_f})
    else()
      list(APPEND _sources ${_f})
    endif()
  endforeach()
  list(APPEND _sources ${M_EXTRA_SOURCES})

  if(_sources)
    add_library(${M_NAME} STATIC ${_sources} ${_headers})
    set(_scope PUBLIC)
  else()
    add_library(${M_NAME} INTERFACE ${_headers})
    set(_scope INTERFACE)
  endif()
  tambrel_set_warnings(${M_NAME})

  if(M_KIND STREQUAL "native")
    set_target_properties(${M_NAME} PROPERTIES AUTOMOC OFF)
    target_include_directories(${M_NAME} ${_scope} ${PROJECT_SOURCE_DIR}/native)
  else()
    target_include_directories(${M_NAME} ${_scope}
      ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/native/include)
  endif()
  if(M_DEPS)
    target_link_libraries(${M_NAME} ${_scope} ${M_DEPS})
  endif()

  if(M_KIND STREQUAL "app" OR M_KIND STREQUAL "app_ui")
    set_property(GLOBAL APPEND PROPERTY TAMBREL_APP_LIBS ${M_NAME})
  elseif(M_KIND STREQUAL "native")
    set_property(GLOBAL APPEND PROPERTY TAMBREL_NATIVE_LIBS ${M_NAME})
  endif()

  if(TAMBREL_BUILD_TESTS AND _tests)
    set(_exe ${M_NAME}_test)
    add_executable(${_exe} ${_tests})
    tambrel_set_warnings(${_exe})
    # The test sources themselves are built at -O1: most of their compile time went to optimising
    # GoogleTest's and the fixtures' template code, which runs once per test. The code under test
    # keeps the build type's optimisation (it is compiled in the libraries).
    target_compile_options(${_exe} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    target_link_libraries(${_exe} PRIVATE ${M_NAME} ${M_TEST_DEPS} GTest::gmock)
    if(M_KIND STREQUAL "native")
      set_target_properties(${_exe} PROPERTIES AUTOMOC OFF)
      target_link_libraries(${_exe} PRIVATE native_testing GTest::gtest_main)
    elseif(M_KIND STREQUAL "app_ui")
      target_link_libraries(${_exe} PRIVATE app_testing_ui_main)
    else()
      target_link_libraries(${_exe} PRIVATE app_testing_main)
    endif()
    set(_sanitize_properties "")
    if(M_FULL_LEAK_STACKS AND TAMBREL_SANITIZE)
      set(_sanitize_properties
        ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endif()
    # Each test carries one label, "<tier>.<program>" (tier: native, model or screen; one label,
    # as the discovered tests take no list), and each tier's programs are listed for the targets
    # that build them (tambrel_native_tests, tambrel_model_tests, see the top CMakeLists):
    # scripts/test runs a part of the suite by them (TAMBREL_SANITIZE_SCOPE).
    if(M_KIND STREQUAL "native")
      set(_tier native)
    elseif(M_KIND STREQUAL "app")
      set(_tier model)
    else()
      set(_tier screen)
    endif()
    set_property(GLOBAL APPEND PROPERTY TAMBREL_TEST_PROGRAMS_${_tier} ${_exe})
    # Test names are the suites' own (a name generator per parameterised suite): printed
    # parameter values would make long names that change from one listing to the next.
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      TEST_LIST ${_exe}_TESTS
      PROPERTIES LABELS ${_tier}.${_exe} ${_sanitize_properties})
    # The environment is a list, which the discovered tests' properties cannot carry (their
    # second item would be read as a property's name): a script of our own, included after the
    # discovery's, sets it on every test the discovery listed.
    set(_environment "QT_QPA_PLATFORM=offscreen" ${M_TEST_ENV})
    set(_environment_script "${CMAKE_CURRENT_BINARY_DIR}/${_exe}_environment.cmake")
    file(WRITE "${_environment_script}"
      "if(${_exe}_TESTS)\n"
      "  set_tests_properties(\${${_exe}_TESTS} PROPERTIES ENVIRONMENT [==[${_environment}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_environment_script}")
  endif()
endfunction()
