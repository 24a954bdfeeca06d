# All system libraries of the project, found once; the Debian packages that
# provide them are listed in scripts/debian-packages.txt.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)

pkg_check_modules(PM_IMAGE_PC REQUIRED IMPORTED_TARGET lcms2 libexif)
# The libraries of the modules (cmake/CodecModules.cmake): the programs never
# link them, only the module of their format, or the text module, does.
pkg_check_modules(PM_WEBP_PC REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(PM_HEIF_PC REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(PM_JXL_PC REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
pkg_check_modules(PM_RAW_PC REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(PM_TEXT_PC REQUIRED IMPORTED_TARGET freetype2 harfbuzz fontconfig)
pkg_check_modules(PM_NET_PC REQUIRED IMPORTED_TARGET libcurl openssl)

# Image codecs and colour management of imaging/ itself.
add_library(pm_core_codecs INTERFACE)
target_link_libraries(pm_core_codecs INTERFACE JPEG::JPEG PNG::PNG ZLIB::ZLIB PkgConfig::PM_IMAGE_PC)
add_library(pm::core_codecs ALIAS pm_core_codecs)
# Every codec, also those of the modules, and the text libraries: the fixtures
# of imaging/'s tests.
add_library(pm_codecs INTERFACE)
target_link_libraries(pm_codecs INTERFACE
  pm_core_codecs TIFF::TIFF GIF::GIF PkgConfig::PM_WEBP_PC PkgConfig::PM_HEIF_PC PkgConfig::PM_JXL_PC
  PkgConfig::PM_RAW_PC PkgConfig::PM_TEXT_PC)
add_library(pm::codecs ALIAS pm_codecs)

# HTTPS transfers and hashes: update/ and its tests' server.
add_library(pm_net INTERFACE)
target_link_libraries(pm_net INTERFACE PkgConfig::PM_NET_PC)
add_library(pm::net ALIAS pm_net)
