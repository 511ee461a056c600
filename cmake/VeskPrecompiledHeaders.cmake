# Precompiled headers: the standard library, nlohmann::json, Qt and GoogleTest are parsed
# once per build instead of once per file (JSON alone was a few seconds of every second
# file). A compiler reuses a precompiled header only when the macros it was made with
# are defined the same way, so there is one header per family of targets, each made by
# a small owner library that links exactly what every member of the family links:
#   vesk_pch_qtcore        Qt Core, not Qt Widgets
#   vesk_pch_qtwidgets     Qt Widgets
#   vesk_pch_test_*        the same two with GoogleTest, for whatever links GoogleTest
# Targets without Qt get none (see below).
# vesk_apply_precompiled_headers(), called once every target exists, gives each C++
# target of the project the header of its family.
#
# The headers hold third-party headers only, so a file that forgets one of them still
# compiles with them: with `-DVESK_PCH=ON`, scripts/test checks that the files changed
# since main compile without them (scripts/check-includes).

# Off until every file has been built with them once: the header makes names visible
# that a file never included, and that can change which overload a call picks (a local
# quoted() lost to std::quoted from <iomanip>, which JSON includes).
option(VESK_PCH "Compile the targets that use Qt with precompiled headers" OFF)
set_property(GLOBAL PROPERTY VESK_PCH_OWNERS "")

set(VESK_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <deque>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
    <string_view> <thread> <unordered_map> <unordered_set> <utility> <variant> <vector>
    <nlohmann/json.hpp>)
set(VESK_PCH_QTCORE_HEADERS
    <QtCore/QByteArray> <QtCore/QDir> <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QList>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer>
    <QtCore/QVariant>)
set(VESK_PCH_QTWIDGETS_HEADERS
    <QtGui/QColor> <QtGui/QImage> <QtGui/QPainter> <QtGui/QPixmap> <QtWidgets/QApplication>
    <QtWidgets/QLabel> <QtWidgets/QLayout> <QtWidgets/QPushButton> <QtWidgets/QWidget>)
set(VESK_PCH_TEST_HEADERS <gtest/gtest.h>)

function(_vesk_pch_owner name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The owner of a precompiled header.\n")
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  target_compile_options(${name} PRIVATE -pthread)
  set_property(GLOBAL APPEND PROPERTY VESK_PCH_OWNERS ${name})
endfunction()

# Every target whose macros and include folders reach `target`: what it links and,
# through them, what they pass on. Into the variable `out`.
function(_vesk_link_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    # A target's own private links count for itself only.
    set(own FALSE)
    if(current STREQUAL target AND NOT imported)
      set(own TRUE)
    endif()
    vesk_listed_links(${current} ${own} links)
    foreach(link IN LISTS links)
      # Generator expressions are not followed: $<LINK_ONLY:x> (a static library's
      # private dependency) links x but passes on none of its macros.
      if(NOT link MATCHES "^(\\$<|::@)" AND TARGET ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(vesk_apply_precompiled_headers)
  if(NOT VESK_PCH)
    return()
  endif()
  # clang refuses, rather than ignores, a header made with other macros; the sanitizer
  # tree (clang) builds without.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  vesk_targets_in(${PROJECT_SOURCE_DIR} targets)

  set(core ${VESK_PCH_CORE_HEADERS})
  set(qtcore ${core} ${VESK_PCH_QTCORE_HEADERS})
  set(qtwidgets ${qtcore} ${VESK_PCH_QTWIDGETS_HEADERS})
  set(gtest GTest::gtest)
  _vesk_pch_owner(vesk_pch_qtcore LIBS Qt6::Core HEADERS ${qtcore})
  _vesk_pch_owner(vesk_pch_qtwidgets LIBS Qt6::Widgets HEADERS ${qtwidgets})
  if(TARGET GTest::gtest)
    _vesk_pch_owner(vesk_pch_test_qtcore LIBS Qt6::Core ${gtest} HEADERS ${qtcore} ${VESK_PCH_TEST_HEADERS})
    _vesk_pch_owner(vesk_pch_test_qtwidgets LIBS Qt6::Widgets ${gtest}
                    HEADERS ${qtwidgets} ${VESK_PCH_TEST_HEADERS})
  endif()

  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(opt_out ${target} VESK_NO_PCH)
    get_target_property(sources ${target} SOURCES)
    if(opt_out OR NOT sources MATCHES "\\.(cpp|cxx|cc)(;|$)")
      continue()
    endif()
    _vesk_link_closure(${target} closure)
    # glib's headers name members `signals`, which Qt's keywords, defined first by the
    # header, would turn into `public`.
    if(PkgConfig::LIBSECRET IN_LIST closure)
      continue()
    endif()
    if(Qt6::Widgets IN_LIST closure)
      set(family qtwidgets)
    elseif(Qt6::Core IN_LIST closure)
      set(family qtcore)
    else()
      # Without Qt a file parses too little for the header to pay: loading its hundred
      # megabytes cost light files (most of Engine and Platform) more than it saved.
      continue()
    endif()
    if(GTest::gtest IN_LIST closure OR GTest::gtest_main IN_LIST closure OR GTest::gmock IN_LIST closure)
      set(family test_${family})
    endif()
    # The headers are made as for a library (-fPIC); a program's own files are compiled
    # the same way so that the header fits them too.
    if(type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
    # Likewise -pthread (it defines _REENTRANT), which only some targets get from
    # Threads::Threads.
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM vesk_pch_${family})
  endforeach()
endfunction()
