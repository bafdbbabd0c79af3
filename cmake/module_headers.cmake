# Headers are included by their folder, "machine/software_pc.h", yet a target reaches only the
# folders of the libraries it links: each folder is offered through a directory of its own in
# the build tree that holds a link to it and nothing else. A source that includes a header of
# a module its target does not link, such as one above it, fails to compile.
#
# module_headers(target): the target's own folder becomes includable, for everything that
# links the target (a library) or for the target alone (a program or a test).
function(module_headers target)
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/module_headers/${module})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${module} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
