# What a Linux install adds beside the two programs, and the two Debian packages built from it:
# quorvane-cli (the command-line tool, no Qt) and quorvane (the window, which needs the tool's
# package, so that a CI job can take the tool alone).

set(QUORVANE_MAINTAINER "Quorvane maintainers <maintainers@talviro.example>")

# Man pages are installed compressed, without a time stamp, so that the packages are reproducible.
function(quorvane_man_page name component)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.1.in ${PROJECT_BINARY_DIR}/${name}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.1.gz COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/${name}.1
                     DEPENDS ${PROJECT_BINARY_DIR}/${name}.1 VERBATIM)
  add_custom_target(man_page_${component} ALL DEPENDS ${PROJECT_BINARY_DIR}/${name}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# The licence, from LICENSE, in Debian's machine-readable copyright format.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(GET license_lines 2 copyright_line)
string(REGEX REPLACE "^Copyright \\(c\\) " "" QUORVANE_COPYRIGHT "${copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license_body "${license_text}")
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " QUORVANE_LICENSE_BODY " ${license_body}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

# Each package's documents: the copyright and a changelog entry for its version.
string(TIMESTAMP QUORVANE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
function(quorvane_package_documents package component)
  set(QUORVANE_DEB_PACKAGE ${package})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/changelog.Debian.in ${PROJECT_BINARY_DIR}/doc-${package}/changelog
                 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc-${package}/changelog.gz
                     COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/doc-${package}/changelog
                     DEPENDS ${PROJECT_BINARY_DIR}/doc-${package}/changelog VERBATIM)
  add_custom_target(changelog_${component} ALL DEPENDS ${PROJECT_BINARY_DIR}/doc-${package}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/doc-${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

quorvane_man_page(quorvane-cli cli)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane-cli COMPONENT cli)
# Where Debian's zsh and fish look for the completions that packages bring. PowerShell is no Debian
# package: its completion is left to the Windows archives.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane-cli.zsh-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _quorvane-cli COMPONENT cli)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT cli)
quorvane_package_documents(quorvane-cli cli)
set(CPACK_COMPONENTS_ALL cli)

if(QUORVANE_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  foreach(size 16 24 32 48 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quorvane.png COMPONENT window)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/72x72/apps RENAME quorvane.png COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME quorvane.svg COMPONENT window)
  quorvane_man_page(quorvane window)
  quorvane_package_documents(quorvane window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()

set(CPACK_PACKAGE_NAME quorvane)
# Each package's description below starts with its own summary line; CPack would put the
# project's summary in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VENDOR Talviro)
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVANE_HOME_PAGE}")
# The libraries' packages come from what the programs link, as dpkg-shlibdeps reads it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME quorvane-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "recodes Small plugin scripts to UTF-8 with a signature and CR LF
Compilers and servers of Small (.sma) plugin scripts want their source as
UTF-8 with a signature (EF BB BF) and CR LF line breaks. quorvane-cli brings
files and folder trees into that form from any of the common code pages, and
checks them in CI jobs and pre-commit hooks.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "quorvane-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "window that recodes Small plugin scripts to UTF-8 with a signature and CR LF
Compilers and servers of Small (.sma) plugin scripts want their source as
UTF-8 with a signature (EF BB BF) and CR LF line breaks. The window opens a
script in any of the common code pages, shows it, and saves it in that form;
the command-line tool comes with the quorvane-cli package.")
# Not linked, but the window looks right with them: a font as wide as the Windows one, Qt's own texts translated.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS
    "fonts-open-sans | fonts-liberation | fonts-dejavu-core, qt6-translations-l10n")
include(CPack)
