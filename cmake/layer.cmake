# tv_layer(<target> DEPS <libs...>): one static library per layer, made of the
# .cpp files of the calling directory. A layer with no sources yet is an
# interface target, so the tree builds while layers are being filled in.
function(tv_layer target)
  cmake_parse_arguments(L "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(L_SOURCES)
    add_library(${target} STATIC ${L_SOURCES})
    target_link_libraries(${target} PUBLIC ${L_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
endfunction()
