# The version that zqv (under ZQV_DEBUG=1) and `zqv-sim --version` report:
# the project's version, the commit it was built from (`git describe`, with
# "-dirty" for uncommitted changes) and the build type. The header is
# written again on every build, but only when its text changes, so a new
# commit recompiles the two files that include it and nothing else.
#
# Included from the top-level CMakeLists.txt; also run as a script (-P) by
# the build, with SOURCE_DIR, OUTPUT, VERSION and BUILD_TYPE set.

if(CMAKE_SCRIPT_MODE_FILE)
  set(git_version "")
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                    OUTPUT_VARIABLE git_version OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(git_version "")
    endif()
  endif()
  string(CONCAT text "// Written by cmake/BuildVersion.cmake on every build; do not edit.\n#pragma once\n"
           "#define ZQV_VERSION \"${VERSION}\"\n"
           "#define ZQV_GIT_VERSION \"${git_version}\"\n"
           "#define ZQV_BUILD_TYPE \"${BUILD_TYPE}\"\n")
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
  return()
endif()

set(ZQV_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/zqv_build_version.h)
add_custom_target(zqv_build_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${ZQV_VERSION_HEADER}
          -DVERSION=${PROJECT_VERSION} -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          -P ${CMAKE_SOURCE_DIR}/cmake/BuildVersion.cmake
  BYPRODUCTS ${ZQV_VERSION_HEADER}
  VERBATIM)
foreach(program zqv zqv-sim)
  add_dependencies(${program} zqv_build_version)
  target_include_directories(${program} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endforeach()
