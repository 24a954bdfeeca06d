# `cpack -G DEB` in the build folder: one Debian package of everything that
# cmake/Install.cmake installs, below /usr. dpkg-shlibdeps derives Depends
# from the libraries of the programs and of the modules (libheif, libjxl,
# LibRaw, libtiff, libwebp, giflib, HarfBuzz, fontconfig and FreeType come in
# through the modules alone); the desktop's caches
# (applications, icons, MIME types) are refreshed by the triggers of the
# packages that own them, so the package needs no maintainer scripts.
include(${CMAKE_CURRENT_LIST_DIR}/Architecture.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PM_PACKAGE_NAME})
# The version --version prints and the updater compares (cmake/Version.cmake).
set(CPACK_PACKAGE_VERSION ${PM_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "${PM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PM_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps can't see them: the SVG icon engine
# (the program's icon), xdg-open (links, folders, the update's hand-over) and
# the MIME database that the file managers' entries rely on. libxcb, which
# the command line opens for its clipboard, is linked by the GUI, so
# dpkg-shlibdeps names it (scripts/package-check.sh makes sure).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, xdg-utils, shared-mime-info, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# The context menu of GNOME Files needs its Python extension host, Caja's its
# actions extension; the other file managers read the entries themselves.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus, caja-actions")
if(NOT "${PM_WEBSITE_URL}" STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PM_WEBSITE_URL}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reduced copies of photos for chats, mail and uploads")
# The synopsis is the summary above; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "photoMinify makes reduced copies of photos so they can be pasted into a chat,
attached to a mail or uploaded without thinking about pixels and file sizes.
Images arrive by drop, file dialog, clipboard or the file manager's context
menu; each is decoded (JPEG, PNG, TIFF, BMP, GIF, WebP, HEIC/HEIF, AVIF, PSD,
JPEG XL and camera RAW), turned upright, scaled to the profile's longest edge,
optionally sharpened and watermarked, and written as JPEG or PNG. The
originals are never changed.
.
The package also carries photominify-cli, the same work on the command line.")
# Reproducible packages: CPack dates every file and archive member by
# SOURCE_DATE_EPOCH. Without one from the caller, the date of the source's
# last commit, else of the changelog's release, is taken when cpack runs.
find_program(PM_GIT git)
set(PM_SOURCE_DATE_EPOCH "")
if(PM_GIT AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${PM_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE PM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT PM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  file(STRINGS ${PM_DATA_DIR}/debian/changelog.in _pm_release REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  " "" _pm_release "${_pm_release}")
  execute_process(COMMAND date -u -d "${_pm_release}" +%s OUTPUT_VARIABLE PM_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
  "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n  set(ENV{SOURCE_DATE_EPOCH} ${PM_SOURCE_DATE_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
