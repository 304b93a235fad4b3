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
# fifth less compile time than full debug information. The sanitizer build: -O1 keeps ASan's instrumentation cheap to
# compile and its reports exact. C (only SQLCipher, never sanitized) keeps the normal build's flags, so the second
# build takes its object from the cache.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  if(TL_SANITIZE)
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  else()
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  endif()
endif()

# Every library is compiled eight files to a unit: the headers they share (the standard library's, JSON's) are parsed
# and their templates instantiated once per unit instead of once per file, about half the compile time of a cold
# build. Names at file scope must therefore be unique within a folder.
option(TL_UNIDAD "Compile the libraries eight files to a unit" ON)
if(TL_UNIDAD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
