# One library per source folder: vesk_library(<target> [LIBS ...]) compiles every
# .cpp of the calling folder (not of its sub-folders) and makes src/ the include root.
function(vesk_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(VESK_UNITY_LIBRARIES)
      # A folder's files share most of their headers (the standard library, JSON, Qt, our
      # own): compiled a few at a time they are parsed once per batch instead of once per
      # file. Helpers at file scope must therefore have names of their own within the
      # folder; a file that cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION.
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                                 UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH_SIZE})
      # GCC warns when a class of a file that is not the one compiled (here: every file of
      # a batch) holds a member of an anonymous namespace's type, as it would in a header.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  else()
    add_library(${target} INTERFACE ${headers})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# One test program per floor: vesk_test(<program> LIBS ...) adds every .cpp of the calling
# folder to <program>, made by the first folder that names it, and registers each test
# case with CTest (run alone: ctest -R '^Suite.Name$'). Each program is linked once and
# its files fill whole unity batches, where a program per folder cost a link and a part
# batch per folder. Helpers at file scope therefore need names of their own within the
# program, not only the folder; a folder's own settings (definitions, sources,
# dependencies) are made on the program and hold for all of its files.
function(vesk_test target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    return()
  endif()
  add_executable(${target} ${sources})
  # Beside the other test programs, not in the folder that happened to name it first.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(VESK_UNITY_TESTS)
    # A test program's files share most of their headers (GoogleTest, Qt, the editor):
    # compiled a few at a time they are parsed once per batch instead of once per file.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                               UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # A test program's own files hold checks, not pixel loops (those are in the libraries,
  # optimised fully): optimising them harder costs minutes of compiling and buys nothing.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vesk_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    # One variable per property: a list here would be split into separate properties.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "VESK_SHARED_FIXTURES=set:${VESK_SHARED_FIXTURES}")
endfunction()

# Tests on a real Secret Service: vesk_secret_service_test(<target> PREFIX <name>
# [ALSO <environment>...] LIBS ...) builds every .cpp of the calling folder into a program
# that CTest runs four times through tests/TestSupport/with-secret-service, each in its own
# private bus and keyring: <name>.real, <name>.locked, <name>.denied and <name>.absent. Each
# entry runs the suites whose names end with RealKeyring, LockedKeyring, DeniedKeyring or
# AbsentKeyring. Every environment named after ALSO is one more entry on a real keyring of
# its own (<name>.prompting runs the suites ending with PromptingKeyring): for tests that
# may end its daemon.
function(vesk_secret_service_test target)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;ALSO" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} PkgConfig::LIBSECRET vesk_testsupport GTest::gtest GTest::gtest_main)
  set(harness ${PROJECT_SOURCE_DIR}/tests/TestSupport/with-secret-service)
  foreach(environment real locked denied absent ${ARG_ALSO})
    set(option "")
    if(environment STREQUAL "denied" OR environment STREQUAL "absent")
      set(option "--${environment}")
    endif()
    string(SUBSTRING ${environment} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${environment} 1 -1 rest)
    add_test(NAME ${ARG_PREFIX}.${environment}
             COMMAND ${harness} ${option} -- $<TARGET_FILE:${target}> --gtest_filter=*${first}${rest}Keyring.*)
    set_tests_properties(${ARG_PREFIX}.${environment} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()
endfunction()

# The links `target` lists: its own, private ones included (when `with_own` is true and it
# has any), and those it passes on to whatever links it. Into the variable `out`. The
# walks over what a program links build on it.
function(vesk_listed_links target with_own out)
  set(links "")
  get_target_property(type ${target} TYPE)
  if(with_own AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND links ${own})
    endif()
  endif()
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  if(passed)
    list(APPEND links ${passed})
  endif()
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Every target made in `dir` and the folders below it. Into the variable `out`.
function(vesk_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vesk_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
