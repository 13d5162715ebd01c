# kelmo_add_child_dirs(): adds every direct subdirectory that has a
# CMakeLists.txt, in name order, so that components can add their own
# stand-ins, tools and end-to-end tests without touching a shared file.
function(kelmo_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
