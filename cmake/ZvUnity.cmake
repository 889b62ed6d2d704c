# Unity builds of the libraries: a library's sources are compiled in batches,
# each batch one translation unit, so the standard headers are parsed once a
# batch instead of once a file. Switch off (-DZV_UNITY=OFF) to find which two
# files of a batch clash. A file that must stay out of every batch gets the
# source property SKIP_UNITY_BUILD_INCLUSION, with a line saying why.
option(ZV_UNITY "Compile the libraries' sources in batches (unity build)" ON)
set(ZV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")

# zv_unity(target...): builds the targets in batches when ZV_UNITY is on.
function(zv_unity)
  if(ZV_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_BATCH_SIZE})
  endif()
endfunction()
