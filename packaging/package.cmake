# `make package`: a Debian package of the installed tree, built by CPack.
# The copyright and changelog go where Debian keeps them; the changelog's
# newest entry must be the project's version.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^orvelle \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with the project's version ${PROJECT_VERSION}")
endif()

set(ORVELLE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvelle)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(orvelle_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog_gz} DESTINATION ${ORVELLE_DOC_DIR})

# Reproducible: the time stamps inside come from SOURCE_DATE_EPOCH, set when
# CPack runs (see source_date_epoch.cmake.in).
execute_process(COMMAND date -u -d "${ORVELLE_RELEASE_DATE}" +%s
  OUTPUT_VARIABLE ORVELLE_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/source_date_epoch.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/source_date_epoch.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Orvelle developers")
set(CPACK_PACKAGE_CONTACT "The Orvelle developers <developers@orvelle.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image viewer, light editor and format converter")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvelle shows one picture at a time in a dark Qt window and makes the
everyday edits a picture needs: rotate, flip, crop, resize with Lanczos
resampling and change the resolution, each of which can be undone.
.
It opens and writes PNG, JPEG, GIF, BMP, TIFF, ICO, ICNS and WebP in the
layout the file holds, keeps resolution, colour profile and EXIF data where
the format can hold them, and converts between the formats. A save never
damages the file that was there.
.
The package also contains orvelle-cli, the same image library for scripts:
image information as JSON and the conversion of many files at once.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVELLE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolbar's labels are emoji; native Wayland needs Qt's plugin for it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, qt6-wayland")
include(CPack)
