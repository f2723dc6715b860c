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
