include_guard(GLOBAL)

# Debian's JUCE 7.0.5 with the fixes in patches/juce applied, in a copy of its modules inside the build tree.
# The system copy is never touched. Everything that builds against JUCE (plug-ins, tools, tests) compiles
# from this one copy, so no binary mixes patched and unpatched module code.
#
# The copy is refreshed at configure time: a changed or added patch re-runs CMake (the patches are
# configure dependencies), the patches are applied afresh to a pristine staging copy, and only files whose
# patched text differs are written into the copy the build reads, so Ninja recompiles just those. A patch
# that does not apply stops the configure with patch's own message.

find_path(TESSIVO_JUCE_CMAKE_DIR JUCEUtils.cmake
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/cmake
  PATH_SUFFIXES JUCE-7.0.5
  NO_DEFAULT_PATH REQUIRED)
find_program(TESSIVO_JUCEAIDE juceaide PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce NO_DEFAULT_PATH REQUIRED)
set(TESSIVO_JUCE_SYSTEM_MODULES /usr/share/juce/modules CACHE PATH "The system JUCE modules the patched copy starts from")
find_program(TESSIVO_PATCH patch REQUIRED)

set(patch_dir ${PROJECT_SOURCE_DIR}/patches/juce)
set(work_dir ${CMAKE_BINARY_DIR}/juce-patched)
set(modules_dir ${work_dir}/modules)
set(staging_dir ${work_dir}/staging)

file(GLOB juce_patches ${patch_dir}/*.patch)
list(SORT juce_patches)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch_dir} ${juce_patches})

# What the copy was made from; a different JUCE package starts the copy afresh.
file(SHA256 ${TESSIVO_JUCE_SYSTEM_MODULES}/juce_core/juce_core.h juce_source_hash)
set(source_stamp "${TESSIVO_JUCE_SYSTEM_MODULES} ${juce_source_hash}")
set(patch_stamp "${source_stamp}")
foreach(juce_patch IN LISTS juce_patches)
  file(SHA256 ${juce_patch} hash)
  string(APPEND patch_stamp "\n${juce_patch} ${hash}")
endforeach()

set(previous_source_stamp "")
set(previous_patch_stamp "")
set(previous_files "")
if(EXISTS ${work_dir}/source.stamp AND EXISTS ${work_dir}/patches.stamp AND EXISTS ${work_dir}/patched-files.txt)
  file(READ ${work_dir}/source.stamp previous_source_stamp)
  file(READ ${work_dir}/patches.stamp previous_patch_stamp)
  file(STRINGS ${work_dir}/patched-files.txt previous_files)
endif()

if(NOT previous_source_stamp STREQUAL source_stamp OR NOT EXISTS ${modules_dir})
  file(REMOVE_RECURSE ${work_dir})
  file(MAKE_DIRECTORY ${work_dir})
  # cp rather than file(COPY): fresh modification times, so objects built from another copy are redone.
  execute_process(COMMAND cp -R ${TESSIVO_JUCE_SYSTEM_MODULES} ${modules_dir} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "Could not copy ${TESSIVO_JUCE_SYSTEM_MODULES} to ${modules_dir}")
  endif()
  file(WRITE ${work_dir}/source.stamp "${source_stamp}")
  set(previous_patch_stamp "")
  set(previous_files "")
endif()

if(NOT previous_patch_stamp STREQUAL patch_stamp)
  file(REMOVE_RECURSE ${staging_dir})
  execute_process(COMMAND cp -R ${TESSIVO_JUCE_SYSTEM_MODULES} ${staging_dir} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "Could not copy ${TESSIVO_JUCE_SYSTEM_MODULES} to ${staging_dir}")
  endif()

  set(patched_files "")
  foreach(juce_patch IN LISTS juce_patches)
    execute_process(
      COMMAND ${TESSIVO_PATCH} --batch --forward --no-backup-if-mismatch -p1 -d ${staging_dir} -i ${juce_patch}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
      file(REMOVE ${work_dir}/patches.stamp)
      message(FATAL_ERROR "JUCE patch ${juce_patch} does not apply to ${TESSIVO_JUCE_SYSTEM_MODULES}:\n${output}")
    endif()
    file(STRINGS ${juce_patch} targets REGEX "^\\+\\+\\+ b/")
    foreach(target IN LISTS targets)
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1" target "${target}")
      list(APPEND patched_files ${target})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES patched_files)

  # Files a patch touches now, or touched before (a dropped patch leaves its files pristine again).
  set(sync_files ${patched_files} ${previous_files})
  list(REMOVE_DUPLICATES sync_files)
  foreach(file IN LISTS sync_files)
    file(COPY_FILE ${staging_dir}/${file} ${modules_dir}/${file} ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE ${staging_dir})

  list(JOIN patched_files "\n" patched_list)
  file(WRITE ${work_dir}/patched-files.txt "${patched_list}\n")
  file(WRITE ${work_dir}/patches.stamp "${patch_stamp}")
  list(LENGTH juce_patches patch_count)
  message(STATUS "JUCE: ${patch_count} patches applied to a copy of ${TESSIVO_JUCE_SYSTEM_MODULES} in ${modules_dir}")
endif()

# What Debian's JUCEConfig.cmake does, with the modules taken from the patched copy.
include(${TESSIVO_JUCE_CMAKE_DIR}/LV2_HELPER.cmake)
if(NOT TARGET juce::juceaide)
  add_executable(juce::juceaide IMPORTED)
  set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION ${TESSIVO_JUCEAIDE})
endif()
set(JUCE_MODULES_DIR ${modules_dir} CACHE INTERNAL "The path to JUCE modules")
include(${TESSIVO_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake)
include(${TESSIVO_JUCE_CMAKE_DIR}/JUCEUtils.cmake)

file(GLOB juce_module_dirs LIST_DIRECTORIES true ${modules_dir}/juce_*)
foreach(module_dir IN LISTS juce_module_dirs)
  if(IS_DIRECTORY ${module_dir})
    juce_add_module(${module_dir} ALIAS_NAMESPACE juce)
  endif()
endforeach()
