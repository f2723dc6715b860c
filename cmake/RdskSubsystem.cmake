# rdsk_subsystem_library(<target> <folder> [LIBS <libraries...>])
# One static library per subsystem, made of every .cpp below the folder.
# Sources are found by glob, so a new file needs no edit of a build file.
function(rdsk_subsystem_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()
