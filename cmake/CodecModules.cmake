# Modules (imaging/codecs/Resize.CodecModule.h): the decoders of HEIF and
# AVIF, JPEG XL, camera RAW, TIFF, WebP and GIF, each a loadable module with
# its library, opened on the first file of its format, and the watermark's
# text rendering with HarfBuzz, FreeType and fontconfig
# (imaging/Resize.TextModule.h), opened when a watermark text is first
# measured or drawn. The programs do not link those libraries.
#
# A module links none of the core: the core functions its decoder calls are
# left undefined and bound, when the module is loaded, to the program's own
# (every program that links pm_imaging exports the core's symbols,
# CodecModuleHost.list). Linking the static core into the module would give it
# its own copies of the process-wide state (the memory budget of the
# decodes, the translation catalogue) and the two would silently disagree.
# The module itself exports only its entry (CodecModule.map).
#
# Where they are: ${CMAKE_INSTALL_LIBDIR}/photominify/modules/ when installed,
# modules/ beside the programs in the build tree. The core looks for both
# relative to the running program file (platform/Modules.h). The installed
# folder lies a level below lib/photominify/ because CPack takes every shared
# object in /usr/lib/* for a library of the linker's search path and gives
# the package maintainer scripts that run ldconfig.
include(GNUInstallDirs)
set(PM_CODEC_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/photominify/modules)
set(PM_CODEC_MODULE_BUILD_DIR modules)
set(PM_CODEC_MODULES)
set(PM_CODEC_MODULE_SOURCES)

# pm_codec_module(name SOURCES file... LIBS lib...): photominify-<name>.so from
# sources below imaging/, linking the libraries LIBS.
function(pm_codec_module name)
  cmake_parse_arguments(PARSE_ARGV 1 _pm "" "" "SOURCES;LIBS")
  set(_target photominify-${name})
  list(TRANSFORM _pm_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/imaging/)
  add_library(${_target} MODULE ${_pm_SOURCES})
  set_target_properties(${_target} PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${PM_CODEC_MODULE_BUILD_DIR})
  # The include roots of the folders the decoders use (see pm_include_root),
  # without linking their libraries.
  foreach(_dir imaging base platform)
    target_include_directories(${_target} PRIVATE ${CMAKE_BINARY_DIR}/include/${_dir})
  endforeach()
  target_link_libraries(${_target} PRIVATE ${_pm_LIBS})
  target_link_options(${_target} PRIVATE
    LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/CodecModule.map LINKER:--as-needed)
  set_property(TARGET ${_target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/CodecModule.map)
  set(PM_CODEC_MODULES ${PM_CODEC_MODULES} ${_target} PARENT_SCOPE)
  set(PM_CODEC_MODULE_SOURCES ${PM_CODEC_MODULE_SOURCES} ${_pm_SOURCES} PARENT_SCOPE)
endfunction()

pm_codec_module(heif SOURCES codecs/Resize.DecodeHeif.cpp codecs/Resize.DecodeHeif.Module.cpp
                LIBS PkgConfig::PM_HEIF_PC PkgConfig::PM_IMAGE_PC)
pm_codec_module(jxl SOURCES codecs/Resize.DecodeJxl.cpp codecs/Resize.DecodeJxl.Module.cpp LIBS PkgConfig::PM_JXL_PC)
pm_codec_module(raw SOURCES codecs/Resize.DecodeRaw.cpp codecs/Resize.DecodeRaw.Module.cpp LIBS PkgConfig::PM_RAW_PC)
pm_codec_module(tiff SOURCES codecs/Resize.DecodeTiff.cpp codecs/Resize.DecodeTiff.Module.cpp LIBS TIFF::TIFF)
pm_codec_module(webp SOURCES codecs/Resize.DecodeWebp.cpp codecs/Resize.DecodeWebp.Module.cpp
                LIBS PkgConfig::PM_WEBP_PC)
pm_codec_module(gif SOURCES codecs/Resize.DecodeGif.cpp codecs/Resize.DecodeGif.Module.cpp LIBS GIF::GIF)
pm_codec_module(text SOURCES Resize.TextShaper.cpp Resize.TextShaper.Module.cpp LIBS PkgConfig::PM_TEXT_PC)

# pm_codec_module_host(pm_imaging): the core library that loads the modules.
# Every program linking it exports the core's symbols for them and is built
# after them, so a program of the build tree never runs without its modules.
function(pm_codec_module_host core)
  set(_list ${CMAKE_SOURCE_DIR}/cmake/CodecModuleHost.list)
  target_link_options(${core} INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--dynamic-list=${_list}>")
  set_property(TARGET ${core} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${_list})
  add_dependencies(${core} ${PM_CODEC_MODULES})
  file(RELATIVE_PATH _installed ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/photominify/modules)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/imaging/codecs/Resize.CodecModule.cpp TARGET_DIRECTORY ${core}
    APPEND PROPERTY COMPILE_DEFINITIONS
    "PM_CODEC_MODULE_DIR=\"${_installed}\"" "PM_CODEC_MODULE_BUILD_DIR=\"${PM_CODEC_MODULE_BUILD_DIR}\"")
endfunction()
