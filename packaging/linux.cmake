# What a Linux install adds beside the two programs, and the Debian package built from it.

if(QUORVANE_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quorvane.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/72x72/apps RENAME quorvane.png)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/mainicon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME quorvane.svg)
endif()
# Man pages are installed compressed, without a time stamp, so that the package is reproducible.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvane-cli.1.in ${PROJECT_BINARY_DIR}/quorvane-cli.1 @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quorvane-cli.1.gz
                   COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/quorvane-cli.1
                   DEPENDS ${PROJECT_BINARY_DIR}/quorvane-cli.1 VERBATIM)
add_custom_target(man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/quorvane-cli.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/quorvane-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane-cli)

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Talviro)
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <maintainers@talviro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recodes Small plugin scripts to UTF-8 with a signature and CR LF")
set(CPACK_PACKAGE_DESCRIPTION
    "Compilers and servers of Small (.sma) plugin scripts want their source as UTF-8 with a signature
(EF BB BF) and CR LF line breaks. The window opens a script in any of the common code pages, shows
it, and saves it in that form. quorvane-cli does the same for files and folder trees from the
command line, and checks them in CI jobs and pre-commit hooks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVANE_HOME_PAGE}")
# The libraries' packages come from what the programs link, as dpkg-shlibdeps reads it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but the window looks right with them: a font as wide as the Windows one, Qt's own texts translated.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-open-sans | fonts-liberation | fonts-dejavu-core, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
