# The version text and the version-control record that `stratoweft --version` prints.
#
# The record is taken when building, not when configuring: a small source file,
# generated/app/build_record.cc, is rewritten by a build step whenever the git state it depends
# on changes, and only when its text changes, so that a commit shows up in the next build without
# re-configuring while a build with nothing new compiles nothing.
#
# Included from CMakeLists.txt it defines stratoweft_build_record(<target>). Run as a script
# (cmake -P) it writes the file:
#   -DSOURCE_DIR=<checkout> -DOUTPUT=<file> -DVERSION_TEXT=<v1.2.3> [-DGIT_EXECUTABLE=<git>]

if(CMAKE_SCRIPT_MODE_FILE)
  set(revision "")
  set(time "")
  set(modified "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD
                    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE rev RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND rev)
      set(revision ${rev})
      execute_process(COMMAND ${GIT_EXECUTABLE} show -s --format=%ct HEAD
                      WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE ct
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(ct)
        # The commit's Unix time as UTC text, whatever the local zone.
        set(ENV{SOURCE_DATE_EPOCH} ${ct})
        string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC)
        unset(ENV{SOURCE_DATE_EPOCH})
      endif()
      # --no-optional-locks: a status that refreshed the index would touch .git/index, which
      # the build step depends on, and so make every next build run it again.
      execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks status --porcelain
                              --untracked-files=no
                      WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE st RESULT_VARIABLE rc
                      ERROR_QUIET)
      if(NOT rc EQUAL 0)
        set(modified "")
      elseif(st)
        set(modified "true")
      else()
        set(modified "false")
      endif()
    endif()
  endif()
  # file(CONFIGURE) leaves the file and its time alone when the text is the same.
  file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT [[
// Written by the build from the source tree's version-control state; edits are lost.
#include <string_view>

namespace stratoweft::app::build_record {

extern const std::string_view kVersion = "@VERSION_TEXT@";
extern const std::string_view kRevision = "@revision@";
extern const std::string_view kTime = "@time@";
extern const std::string_view kModified = "@modified@";

}  // namespace stratoweft::app::build_record
]])
  return()
endif()

# The version is written once, in project(); the program shows it with a leading "v".
set(STRATOWEFT_VERSION_TEXT "v${PROJECT_VERSION}")
set(STRATOWEFT_BUILDINFO_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
find_package(Git QUIET)

# Files whose change can change the record: git's HEAD, index and HEAD log (a commit, checkout,
# reset or rebase moves at least one), the branch's ref, and every tracked file (an edit makes
# the tree modified). Only files that exist now are listed; one that appears or disappears later
# is covered by the others or by the next configure.
function(stratoweft_git_state_files out_var)
  set(files "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-dir
                            --git-common-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE dirs
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" dirs "${dirs}")
      list(GET dirs 0 git_dir)
      list(GET dirs 1 common_dir)
      set(candidates ${git_dir}/HEAD ${git_dir}/index ${git_dir}/logs/HEAD
                     ${common_dir}/packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ref
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(ref)
        list(APPEND candidates ${common_dir}/${ref})
      endif()
      execute_process(COMMAND ${GIT_EXECUTABLE} ls-files
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE tracked
                      ERROR_QUIET)
      # git quotes a name with unusual characters, and a ';' would split a CMake list: such
      # names are left out.
      string(REPLACE ";" "\"" tracked "${tracked}")
      string(REPLACE "\n" ";" tracked "${tracked}")
      list(FILTER tracked EXCLUDE REGEX "\"")
      foreach(path IN LISTS tracked)
        if(path)
          list(APPEND candidates ${PROJECT_SOURCE_DIR}/${path})
        endif()
      endforeach()
      foreach(path IN LISTS candidates)
        if(EXISTS ${path} AND NOT IS_DIRECTORY ${path})
          list(APPEND files ${path})
        endif()
      endforeach()
    endif()
  endif()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Adds the generated record to `target`'s sources, with the build step that keeps it current.
function(stratoweft_build_record target)
  set(output ${PROJECT_BINARY_DIR}/generated/app/build_record.cc)
  stratoweft_git_state_files(state)
  set(git "")
  if(GIT_FOUND)
    set(git ${GIT_EXECUTABLE})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${output}
            -DVERSION_TEXT=${STRATOWEFT_VERSION_TEXT} -DGIT_EXECUTABLE=${git}
            -P ${STRATOWEFT_BUILDINFO_SCRIPT}
    DEPENDS ${STRATOWEFT_BUILDINFO_SCRIPT} ${state}
    COMMENT "Recording the version-control state"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
