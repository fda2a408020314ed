# One static library per folder of src/, named morvalen_{folder}. The folder's include
# root holds that folder alone, so a source file sees the headers of its own folder and
# of the libraries it links, and no others: an include that runs the wrong way does not
# build. A library links PUBLIC what its headers include and PRIVATE what only its
# sources use. scripts/include_graph.sh --check (a ctest) holds the table of edges.
set(MORVALEN_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# morvalen_library(folder source...): sources relative to src/{folder}.
function(morvalen_library folder)
  set(root ${MORVALEN_INCLUDE_ROOTS}/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(morvalen_${folder} STATIC ${ARGN})
  target_include_directories(morvalen_${folder} PUBLIC ${root})
endfunction()
