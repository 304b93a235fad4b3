# How the tree is compiled and linked: the compiler cache, the linker, and the sanitizer build's level.

# ccache, set up so that a clone in another folder reuses the cache: paths under the source tree are hashed relative
# to it and the build folder's name is not hashed (the objects' debug information keeps the first clone's folder).
# Depend mode takes the headers from the compiler's own dependency list, so a miss costs one compilation and no
# extra preprocessing. The sloppiness lets the tests' precompiled header be cached (the tree uses neither __DATE__
# nor __TIME__) and lets a header generated a moment before its first use be hashed like any other.
option(TL_CCACHE "Compile through ccache when it is installed" ON)
if(TL_CCACHE AND NOT "${CMAKE_CXX_COMPILER_LAUNCHER}" MATCHES "^$|ccache$")
  # A launcher of the caller's own (distcc, a wrapper) stays as it is.
  set(TL_CCACHE OFF)
endif()
if(TL_CCACHE)
  find_program(TL_CCACHE_PROGRAMA ccache)
  find_program(TL_ENV env REQUIRED)
endif()
if(TL_CCACHE AND TL_CCACHE_PROGRAMA)
  set(lanzador "${TL_ENV}" "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
               CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "${TL_CCACHE_PROGRAMA}")
  set(CMAKE_C_COMPILER_LAUNCHER ${lanzador})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${lanzador})
endif()

# mold links a test program with all its debug information in a fraction of ld.bfd's time; gold otherwise.
find_program(TL_MOLD mold)
if(TL_MOLD)
  add_link_options(-fuse-ld=mold)
else()
  add_link_options(-fuse-ld=gold)
endif()

# Line tables only (-g1): backtraces, sanitizer reports and a debugger's stepping keep their files and lines, at a
# fifth less compile time than full debug information. The sanitizer build compiles at -Og, a fifth less compile time
# than -O1 for its libraries: ASan instruments every load and store and UBSan inserts its checks before the
# optimisers run, so what the build catches does not depend on the level, while -Og keeps the small-function
# inlining and register allocation that keep the instrumented code fast enough for the suite's deadlines (-O0 would
# halve the compile time but make every check a memory round trip). C (only SQLCipher, never sanitized) keeps the
# normal build's flags, so the second build takes its object from the cache.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  if(TL_SANITIZE)
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
  else()
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  endif()
endif()

# Every library is compiled eight files to a unit: the headers they share (the standard library's, JSON's) are parsed
# and their templates instantiated once per unit instead of once per file, about half the compile time of a cold
# build. Names at file scope must therefore be unique within a folder.
#
# The units are written here, not by CMake: CMake's own name each file by its absolute path, so a clone in another
# folder would miss the compiler cache for every unit. Ours name each file from the tree's root, which is also an
# include directory, and are rewritten only when their list changes.
option(TL_UNIDAD "Compile the libraries eight files to a unit" ON)
if(TL_UNIDAD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# The standard library's and JSON's headers, which nearly every unit of ours includes, are compiled once per build and
# loaded by every library and program compiled at the build's own flags (the tests, at theirs, have a precompiled
# header of their own). Parsing them cost each unit about two seconds: the libraries' units and the one-file programs
# (the benchmarks, the test helpers) paid it some hundred times.
option(TL_CABECERAS "Precompile the common headers once for the libraries and programs" ON)
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tl_recorrer "${PROJECT_SOURCE_DIR}")
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tl_comprobar_cabeceras)

# The header is only an optimisation, so a walk that misses the libraries builds and passes every test, just slower:
# it did once, unseen for several changes. The lowest library, which has no options of its own, must load it.
function(tl_comprobar_cabeceras)
  if(NOT TARGET tl_cabeceras)
    return()
  endif()
  get_target_property(origen tl_base PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT origen STREQUAL "tl_cabeceras")
    message(FATAL_ERROR "tl_base does not load the shared precompiled header of tl_cabeceras")
  endif()
endfunction()

# The target whose precompiled header the others load; called once tl_opciones exists.
function(tl_cabeceras_comunes)
  if(NOT TL_CABECERAS)
    return()
  endif()
  set(fuente "${CMAKE_BINARY_DIR}/cabeceras/cabeceras.cpp")
  file(CONFIGURE OUTPUT "${fuente}" CONTENT "// The precompiled header's own unit.\n")
  add_library(tl_cabeceras OBJECT "${fuente}")
  target_link_libraries(tl_cabeceras PRIVATE tl_opciones nlohmann_json::nlohmann_json)
  target_precompile_headers(
    tl_cabeceras PRIVATE <nlohmann/json.hpp> <algorithm> <array> <chrono> <cstdint> <expected> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <vector>)
endfunction()

function(tl_recorrer carpeta)
  get_property(objetivos DIRECTORY "${carpeta}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(objetivo IN LISTS objetivos)
    tl_cabeceras_de(${objetivo})
    if(TL_UNIDAD)
      tl_unidades_de(${objetivo})
    endif()
  endforeach()
  get_property(subcarpetas DIRECTORY "${carpeta}" PROPERTY SUBDIRECTORIES)
  foreach(subcarpeta IN LISTS subcarpetas)
    tl_recorrer("${subcarpeta}")
  endforeach()
endfunction()

# A target of C++ sources from the tree, compiled at the build's flags, loads the common precompiled header. One with
# code-generation options of its own (the tests' -O0, the thread sanitizer's program) or a header of its own is left
# as it is: a header precompiled at other flags would be refused. Warning options do not matter to it.
function(tl_cabeceras_de objetivo)
  if(NOT TARGET tl_cabeceras OR objetivo STREQUAL "tl_cabeceras")
    return()
  endif()
  get_target_property(tipo ${objetivo} TYPE)
  if(NOT tipo MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  foreach(propiedad PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM POSITION_INDEPENDENT_CODE)
    get_target_property(valor ${objetivo} ${propiedad})
    if(valor)
      return()
    endif()
  endforeach()
  # A target without options of its own reads "opciones-NOTFOUND", which is no warning option: without this guard
  # every library and helper program was left without the header.
  get_target_property(opciones ${objetivo} COMPILE_OPTIONS)
  if(NOT opciones)
    set(opciones "")
  endif()
  foreach(opcion IN LISTS opciones)
    if(NOT opcion MATCHES "^-W")
      return()
    endif()
  endforeach()
  get_target_property(fuentes ${objetivo} SOURCES)
  get_target_property(origen ${objetivo} SOURCE_DIR)
  foreach(fuente IN LISTS fuentes)
    cmake_path(ABSOLUTE_PATH fuente BASE_DIRECTORY "${origen}" NORMALIZE OUTPUT_VARIABLE ruta)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${ruta}" NORMALIZE en_el_arbol)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${ruta}" NORMALIZE generada)
    if(ruta MATCHES "\\.(cpp|cc|cxx)$" AND en_el_arbol AND NOT generada)
      target_precompile_headers(${objetivo} REUSE_FROM tl_cabeceras)
      return()
    endif()
  endforeach()
endfunction()

function(tl_unidades_de objetivo)
  get_target_property(tipo ${objetivo} TYPE)
  if(tipo STREQUAL "INTERFACE_LIBRARY" OR tipo STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(unidad ${objetivo} UNITY_BUILD)
  if(NOT unidad)
    return()
  endif()
  get_target_property(tamano ${objetivo} UNITY_BUILD_BATCH_SIZE)
  get_target_property(fuentes ${objetivo} SOURCES)
  get_target_property(origen ${objetivo} SOURCE_DIR)
  get_target_property(destino ${objetivo} BINARY_DIR)
  set(quedan "")
  set(lote "")
  set(en_lote 0)
  set(unidades 0)
  foreach(fuente IN LISTS fuentes)
    if(fuente MATCHES "^\\$<")
      list(APPEND quedan "${fuente}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH fuente BASE_DIRECTORY "${origen}" NORMALIZE OUTPUT_VARIABLE ruta)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${ruta}" NORMALIZE en_el_arbol)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${ruta}" NORMALIZE generada)
    if(NOT ruta MATCHES "\\.(cpp|cc|cxx)$" OR NOT en_el_arbol OR generada)
      list(APPEND quedan "${ruta}")
      continue()
    endif()
    cmake_path(RELATIVE_PATH ruta BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relativa)
    string(APPEND lote "#include \"${relativa}\"\n")
    math(EXPR en_lote "${en_lote} + 1")
    if(en_lote EQUAL tamano)
      tl_escribir_unidad()
    endif()
  endforeach()
  if(en_lote GREATER 0)
    tl_escribir_unidad()
  endif()
  set_target_properties(${objetivo} PROPERTIES SOURCES "${quedan}" UNITY_BUILD OFF)
  target_include_directories(${objetivo} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# Writes the batch gathered in the caller's `lote` as the next unit of its target.
macro(tl_escribir_unidad)
  set(archivo "${destino}/unidades/${objetivo}_${unidades}.cpp")
  file(CONFIGURE OUTPUT "${archivo}" CONTENT "${lote}" @ONLY)
  list(APPEND quedan "${archivo}")
  math(EXPR unidades "${unidades} + 1")
  set(lote "")
  set(en_lote 0)
endmacro()
