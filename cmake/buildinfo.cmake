# Records the version-control state of the source tree at configure time for the version text.
# Empty values mean the build carries no such record (for example a source tarball).
set(STRATOWEFT_VCS_REVISION "")
set(STRATOWEFT_VCS_TIME "")
set(STRATOWEFT_VCS_MODIFIED "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0)
    set(STRATOWEFT_VCS_REVISION ${rev})
    execute_process(COMMAND ${GIT_EXECUTABLE} show -s --format=%ct HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ct
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(ct)
      string(TIMESTAMP dummy "%s")
      # Convert the commit's Unix time to UTC text without depending on the local zone.
      set(ENV{SOURCE_DATE_EPOCH} ${ct})
      string(TIMESTAMP STRATOWEFT_VCS_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
      unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE st ERROR_QUIET)
    if(st)
      set(STRATOWEFT_VCS_MODIFIED "true")
    else()
      set(STRATOWEFT_VCS_MODIFIED "false")
    endif()
  endif()
endif()
set(STRATOWEFT_VERSION "v0.33.2")
configure_file(${PROJECT_SOURCE_DIR}/src/app/build_info.inc.in
               ${PROJECT_BINARY_DIR}/generated/app/build_info.inc @ONLY)
