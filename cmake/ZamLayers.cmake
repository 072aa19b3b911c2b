# Every folder of engine/ and platform/ is one library. A library may include its own
# headers and those of the libraries it names as DEPS (and theirs, transitively); the
# build stops on any other include, so the layers can only depend downwards. No layer
# below the program may include a Qt header.
function(zam_layer target)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})

  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${target} ${scope} ${L_DEPS} ${L_LIBS})

  set(allowed ${folder})
  foreach(dep IN LISTS L_DEPS)
    get_property(dep_allowed TARGET ${dep} PROPERTY ZAM_ALLOWED_FOLDERS)
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(TARGET ${target} PROPERTY ZAM_ALLOWED_FOLDERS ${allowed})

  string(REPLACE ";" "|" allowed_arg "${allowed}")
  string(REPLACE ";" "|" files_arg "${sources};${headers}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DALLOWED=${allowed_arg}" "-DFILES=${files_arg}" "-DROOT=${PROJECT_SOURCE_DIR}"
            "-DSTAMP=${stamp}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${sources} ${headers} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of ${folder}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()
