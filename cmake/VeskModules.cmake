# Modules: parts of the program that only some runs need, built as shared objects that a
# library of ours opens on first use (Platform/Modules/ProgramModule.h), so that a process
# that never asks for them does not load the large libraries behind them before main.
#
# vesk_module(<target> FILE <file name> SOURCES ... LIBS ... [NO_INSTALL]) builds one (BUILD_ID
# gives it another build's mark, for tests); the
# file name is what the opening code asks for, and installed modules go beside the
# programs. vesk_opens_module(<target> <module>) says that <target> (a library, or a
# program itself) opens it. A module is looked up beside the running program only, so
# once every target exists vesk_place_modules() puts a link to each module beside every program
# that is or links such a target, however indirectly, and makes the program depend on it.

set(VESK_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)

# Which build a module belongs to: the program opens only modules of its own build, so a
# program still running while a newer build is installed beside it refuses the newer
# modules (whose tables may be laid out differently) instead of calling into them.
if(NOT VESK_MODULE_BUILD_ID)
  string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef id)
  set(VESK_MODULE_BUILD_ID ${id} CACHE INTERNAL "The build the modules and their programs belong to")
endif()

function(vesk_module target)
  cmake_parse_arguments(ARG "NO_INSTALL" "FILE;BUILD_ID" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_BUILD_ID)
    set(ARG_BUILD_ID ${VESK_MODULE_BUILD_ID})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/src/Platform/Modules/ModuleBuild.cpp)
  target_compile_definitions(${target} PRIVATE VESK_MODULE_BUILD_ID="${ARG_BUILD_ID}")
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_FILE}
                                             LIBRARY_OUTPUT_DIRECTORY ${VESK_MODULE_DIR}
                                             CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # Everything a module needs is linked into it: opened with RTLD_LOCAL it can lean on
  # nothing of the program that opens it. (Under the sanitizers the program holds their
  # runtime, which the module's instrumented code calls.)
  if(NOT VESK_BUILD_FUZZ AND NOT VESK_TSAN)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_property(TARGET ${target} PROPERTY VESK_MODULE_FILE ${ARG_FILE})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

function(vesk_opens_module target module)
  set_property(TARGET ${target} APPEND PROPERTY VESK_OPENS_MODULES ${module})
endfunction()

# The modules that `target` and the libraries it links (however indirectly) open.
function(_vesk_modules_of target out)
  set(seen "")
  set(queue ${target})
  set(modules "")
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(opens ${current} VESK_OPENS_MODULES)
    if(opens)
      list(APPEND modules ${opens})
    endif()
    vesk_listed_links(${current} TRUE links)
    foreach(link IN LISTS links)
      # A static library's private links reach its users as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES modules)
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

function(vesk_place_modules)
  vesk_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(program IN LISTS targets)
    get_target_property(type ${program} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _vesk_modules_of(${program} modules)
    if(NOT modules)
      continue()
    endif()
    get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT folder)
      get_target_property(folder ${program} BINARY_DIR)
    endif()
    file(MAKE_DIRECTORY ${folder})
    foreach(module IN LISTS modules)
      get_target_property(file ${module} VESK_MODULE_FILE)
      # A link, made once here, stays right however often the module is rebuilt.
      file(CREATE_LINK ${VESK_MODULE_DIR}/${file} ${folder}/${file} SYMBOLIC)
      add_dependencies(${program} ${module})
    endforeach()
  endforeach()
endfunction()
