# The Debian package that `cpack` builds from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tme)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tme developers <tme@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small modal text editor for a character terminal")
# The long description in lines that fit a terminal, as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "tme shows a built-in three-line sample text with line numbers in the"
    "terminal and lets the user move the cursor, switch between a normal and"
    "an insert mode, type and delete bytes and add lines at the end. It opens,"
    "reads and writes no files: the text is lost when the program ends.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_TME_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/strip.cmake")
set(CPACK_TME_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/source-date.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out Depends from the libraries the binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
