# Component selection. zv_component() declares a component, its folder and what
# it needs; zv_add_components() adds the folders in declaration order. With
# ZV_COMPONENTS set, only those components and their dependencies are built.
# A folder without a CMakeLists.txt is skipped.

set(_ZV_ORDER "" CACHE INTERNAL "")

macro(zv_component name folder)
  set(_ZV_FOLDER_${name} ${folder} CACHE INTERNAL "")
  set(_ZV_DEPS_${name} ${ARGN} CACHE INTERNAL "")
  set(_order ${_ZV_ORDER})
  if(NOT ${name} IN_LIST _order)
    list(APPEND _order ${name})
    set(_ZV_ORDER ${_order} CACHE INTERNAL "")
  endif()
endmacro()

function(zv_add_components)
  if(ZV_COMPONENTS STREQUAL "")
    set(wanted ${_ZV_ORDER})
  else()
    set(wanted ${ZV_COMPONENTS})
    set(changed ON)
    while(changed)
      set(changed OFF)
      foreach(c IN LISTS wanted)
        foreach(d IN LISTS _ZV_DEPS_${c})
          if(NOT d IN_LIST wanted)
            list(APPEND wanted ${d})
            set(changed ON)
          endif()
        endforeach()
      endforeach()
    endwhile()
  endif()
  set(enabled "")
  foreach(c IN LISTS _ZV_ORDER)
    if(c IN_LIST wanted AND EXISTS ${CMAKE_SOURCE_DIR}/${_ZV_FOLDER_${c}}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${_ZV_FOLDER_${c}} ${CMAKE_BINARY_DIR}/${_ZV_FOLDER_${c}})
      list(APPEND enabled ${c})
    endif()
  endforeach()
  set(ZV_ENABLED_COMPONENTS ${enabled} CACHE INTERNAL "")
  message(STATUS "Components: ${enabled}")
endfunction()

# Declares each platform layer with a CMakeLists.txt of its own (one that
# needs packages beyond the C library) as component "platform/<folder>", so
# that it is configured only when a component asks for it.
function(zv_platform_layer_components)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/platform/*)
  foreach(dir IN LISTS dirs)
    if(EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(name ${dir} NAME)
      zv_component(platform/${name} platform/${name} platform)
    endif()
  endforeach()
endfunction()

# True when component NAME is part of this build.
function(zv_has out name)
  if(name IN_LIST ZV_ENABLED_COMPONENTS)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()
