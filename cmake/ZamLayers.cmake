# Every folder of engine/ and platform/ is one library. A library may include its own
# headers and those of the libraries it names as DEPS (and theirs, transitively); the
# build stops on any other include, so the layers can only depend downwards. No layer
# below the program may include a Qt header.
#
# A library that is a public face (FACE folders...) hands its users only its own folder
# and the FACE folders, not what lies beneath it: engine/api links the whole engine, yet
# a library above it may include engine/api, platform and platform/db alone. The
# program's own libraries name QT: they alone may include Qt's headers.
function(zam_layer target)
  cmake_parse_arguments(L "QT" "" "DEPS;LIBS;FACE" ${ARGN})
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

  zam_allowed_folders(allowed ${L_DEPS})
  list(PREPEND allowed ${folder})
  list(REMOVE_DUPLICATES allowed)
  set_property(TARGET ${target} PROPERTY ZAM_ALLOWED_FOLDERS ${allowed})
  if(L_FACE)
    set(face ${folder} ${L_FACE})
  else()
    set(face ${allowed})
  endif()
  set_property(TARGET ${target} PROPERTY ZAM_FACE_FOLDERS ${face})

  if(L_QT)
    set(qt QT)
  else()
    set(qt "")
  endif()
  zam_check_includes(${target} ${qt} FOLDERS ${allowed} FILES ${sources} ${headers}
                     COMMENT "Checking the includes of ${folder}")
endfunction()

# The folders a user of these libraries may include: each library's face.
function(zam_allowed_folders out)
  set(allowed "")
  foreach(dep IN LISTS ARGN)
    get_property(dep_face TARGET ${dep} PROPERTY ZAM_FACE_FOLDERS)
    list(APPEND allowed ${dep_face})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# Checks the project includes of FILES against FOLDERS (and, unless QT, refuses Qt's
# headers) before TARGET builds (a program
# outside the layers, such as a benchmark, names what it uses with zam_allowed_folders).
function(zam_check_includes target)
  cmake_parse_arguments(C "QT" "COMMENT" "FOLDERS;FILES" ${ARGN})
  if(NOT C_COMMENT)
    set(C_COMMENT "Checking the includes of ${target}")
  endif()
  string(REPLACE ";" "|" allowed_arg "${C_FOLDERS}")
  string(REPLACE ";" "|" files_arg "${C_FILES}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DALLOWED=${allowed_arg}" "-DFILES=${files_arg}" "-DROOT=${PROJECT_SOURCE_DIR}"
            "-DSTAMP=${stamp}" "-DQT=${C_QT}" -P ${ZAM_LAYERS_DIR}/CheckLayers.cmake
    DEPENDS ${C_FILES} ${ZAM_LAYERS_DIR}/CheckLayers.cmake
    COMMENT "${C_COMMENT}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()

set(ZAM_LAYERS_DIR ${CMAKE_CURRENT_LIST_DIR})
