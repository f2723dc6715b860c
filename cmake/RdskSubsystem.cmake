# rdsk_subsystem_library(<target> <folder> [LIBS <libraries...>] [EXCLUDE <subfolders...>])
# One static library per subsystem, made of every .cpp below the folder.
# Sources are found by glob, so a new file needs no edit of a build file.
# EXCLUDE leaves out subfolders (relative to the folder) that sit in another
# layer and build as a library of their own.
function(rdsk_subsystem_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${folder}/${excluded}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# Precompiled headers: the toolkit's and GoogleTest's headers cost more to
# read than most of the sources that include them. A build through a compiler
# cache (CMAKE_CXX_COMPILER_LAUNCHER) gets its objects from the cache instead,
# which a precompiled header would keep from hitting.
set(rdsk_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(rdsk_pch_default OFF)
endif()
option(RDSK_PRECOMPILED_HEADERS "Precompile the common headers once per library and test tree"
       ${rdsk_pch_default})

# rdsk_library_pch(<target> <headers...>): the library's sources read the
# headers precompiled, once for the library.
function(rdsk_library_pch target)
  if(RDSK_PRECOMPILED_HEADERS AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
