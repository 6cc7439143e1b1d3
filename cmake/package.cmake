# What `cmake --install` puts in place and how CPack wraps it into a Debian package.

include(GNUInstallDirs)

# The manual page and the completion scripts, written by running the command tree at build time.
set(STRATOWEFT_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(STRATOWEFT_DOCS ${STRATOWEFT_DOCS_DIR}/stratoweft.1 ${STRATOWEFT_DOCS_DIR}/stratoweft.bash
                    ${STRATOWEFT_DOCS_DIR}/_stratoweft ${STRATOWEFT_DOCS_DIR}/stratoweft.fish)
add_custom_command(
  OUTPUT ${STRATOWEFT_DOCS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STRATOWEFT_DOCS_DIR}
  COMMAND stratoweft_docs ${STRATOWEFT_DOCS_DIR}
  DEPENDS stratoweft_docs
  COMMENT "Writing the manual page and completion scripts"
  VERBATIM)
add_custom_target(stratoweft_docs_files ALL DEPENDS ${STRATOWEFT_DOCS})

install(TARGETS stratoweft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${STRATOWEFT_DOCS_DIR}/stratoweft.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where each shell looks for completions under a prefix: bash-completion loads them on demand,
# Debian's zsh has vendor-completions on its fpath, fish reads vendor_completions.d.
install(FILES ${STRATOWEFT_DOCS_DIR}/stratoweft.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME stratoweft)
install(FILES ${STRATOWEFT_DOCS_DIR}/_stratoweft
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${STRATOWEFT_DOCS_DIR}/stratoweft.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stratoweft)
set(CPACK_PACKAGE_VENDOR "stratoweft maintainers")
set(CPACK_PACKAGE_CONTACT
    "stratoweft maintainers <maintainers@users.noreply.c-seed-dfff5fc6.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run Terraform across the stacks of one repository")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# stratoweft_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# Depends is worked out by dpkg-shlibdeps from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the Description's first line; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION
    "stratoweft reads one stratoweft.yml that names the Terraform root modules
(stacks) of a repository with their tags and dependencies, targets such as
environments, variable files, backend settings, hooks and a container
image. It checks all of it up front, then plans, applies, destroys,
validates or initialises every selected stack, or runs any command in each:
concurrently, in dependency order when asked, with hooks, retries, logs,
optional Docker containers, a live status table and fixed exit codes.
.
It needs terraform on the PATH, and the docker client when the
configuration names an image.")
include(CPack)
