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
# Where they are: ${CMAKE_INSTALL_LIBDIR}/photominify/modules-<version>/ when installed,
# modules/ beside the programs in the build tree. The core looks for both
# relative to the running program file (platform/Modules.h). The installed
# folder lies a level below lib/photominify/ because CPack takes every shared
# object in /usr/lib/* for a library of the linker's search path and gives
# the package maintainer scripts that run ldconfig.
#
# A module is loaded only by a program of its own build: the record its entry
# gives starts with the build's module fingerprint, a hash of every header of
# the folders both sides are compiled with and of the compiler
# (cmake/ModuleFingerprint.cmake, rerun when one of them changes). The folder
# carries the version too, so packages of two versions never share one.
include(GNUInstallDirs)
set(PM_CODEC_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/photominify/modules-${PROJECT_VERSION})
set(PM_CODEC_MODULE_BUILD_DIR modules)
set(PM_CODEC_MODULES)
# The sources pm_imaging leaves to the modules, or, with PM_LINKED_MODULES,
# the table it does not need.
if(PM_LINKED_MODULES)
  set(PM_CODEC_MODULE_SOURCES ${CMAKE_SOURCE_DIR}/imaging/codecs/Resize.LinkedModules.None.cpp)
else()
  set(PM_CODEC_MODULE_SOURCES ${CMAKE_SOURCE_DIR}/imaging/codecs/Resize.LinkedModules.cpp)
endif()
set(PM_LINKED_MODULE_LIBS)

set(PM_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
file(GLOB_RECURSE _pm_interface CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/base/*.h ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/imaging/*.h)
list(SORT _pm_interface)
list(APPEND _pm_interface ${CMAKE_SOURCE_DIR}/cmake/CodecModuleHost.list ${CMAKE_SOURCE_DIR}/cmake/CodecModule.map)
string(REPLACE ";" "\n" _pm_interface_lines "${_pm_interface}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/module-interface.txt CONTENT "${_pm_interface_lines}\n")
set(_pm_fingerprint ${PM_GENERATED_INCLUDE}/imaging/Resize.ModuleFingerprint.h)
add_custom_command(OUTPUT ${_pm_fingerprint}
  COMMAND ${CMAKE_COMMAND} -DHEADERS=${CMAKE_BINARY_DIR}/module-interface.txt
          "-DSALT=${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_CXX_STANDARD} sanitize=${PM_SANITIZE}"
          -DOUTPUT=${_pm_fingerprint} -P ${CMAKE_SOURCE_DIR}/cmake/ModuleFingerprint.cmake
  DEPENDS ${_pm_interface} ${CMAKE_BINARY_DIR}/module-interface.txt ${CMAKE_SOURCE_DIR}/cmake/ModuleFingerprint.cmake
  COMMENT "Module fingerprint" VERBATIM)
add_custom_target(pm_module_fingerprint DEPENDS ${_pm_fingerprint})

# pm_codec_module(name SOURCES file... LIBS lib... [TEST] [FOLDER dir]
# [FILE name] [INCLUDE dir]): photominify-<name>.so from sources below
# imaging/ (or absolute paths), linking the libraries LIBS. TEST: a module the
# tests build for themselves, as FOLDER/FILE, neither installed nor a
# dependency of the programs; INCLUDE comes before every other include folder
# (a test module made with another fingerprint header).
function(pm_codec_module name)
  cmake_parse_arguments(PARSE_ARGV 1 _pm "TEST" "FOLDER;FILE;INCLUDE" "SOURCES;LIBS")
  set(_target photominify-${name})
  set(_folder ${CMAKE_BINARY_DIR}/${PM_CODEC_MODULE_BUILD_DIR})
  if(_pm_TEST)
    set(_target pm_test_module_${name})
    set(_folder ${_pm_FOLDER})
  endif()
  set(_sources)
  foreach(_src IN LISTS _pm_SOURCES)
    if(NOT IS_ABSOLUTE ${_src})
      set(_src ${CMAKE_SOURCE_DIR}/imaging/${_src})
    endif()
    list(APPEND _sources ${_src})
  endforeach()
  if(PM_LINKED_MODULES AND NOT _pm_TEST)
    # pm_imaging compiles the sources itself and links the libraries.
    set(PM_LINKED_MODULE_LIBS ${PM_LINKED_MODULE_LIBS} ${_pm_LIBS} PARENT_SCOPE)
    return()
  endif()
  add_library(${_target} MODULE ${_sources})
  set_target_properties(${_target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${_folder})
  if(_pm_TEST)
    set_target_properties(${_target} PROPERTIES OUTPUT_NAME ${_pm_FILE} SUFFIX "")
  endif()
  if(_pm_INCLUDE)
    target_include_directories(${_target} BEFORE PRIVATE ${_pm_INCLUDE})
  endif()
  # The include roots of the folders the decoders use (see pm_include_root),
  # without linking their libraries.
  foreach(_dir imaging base platform)
    target_include_directories(${_target} PRIVATE ${CMAKE_BINARY_DIR}/include/${_dir})
  endforeach()
  target_include_directories(${_target} PRIVATE ${PM_GENERATED_INCLUDE})
  add_dependencies(${_target} pm_module_fingerprint)
  target_link_libraries(${_target} PRIVATE ${_pm_LIBS})
  target_link_options(${_target} PRIVATE
    LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/CodecModule.map LINKER:--as-needed)
  set_property(TARGET ${_target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/CodecModule.map)
  if(NOT _pm_TEST)
    set(PM_CODEC_MODULES ${PM_CODEC_MODULES} ${_target} PARENT_SCOPE)
    set(PM_CODEC_MODULE_SOURCES ${PM_CODEC_MODULE_SOURCES} ${_sources} PARENT_SCOPE)
  endif()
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
  add_dependencies(${core} pm_module_fingerprint ${PM_CODEC_MODULES})
  if(PM_LINKED_MODULES)
    target_compile_definitions(${core} PRIVATE PM_LINKED_MODULES=1)
  endif()
  target_include_directories(${core} PUBLIC ${PM_GENERATED_INCLUDE})
  file(RELATIVE_PATH _installed ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/photominify/modules-${PROJECT_VERSION})
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/imaging/codecs/Resize.CodecModule.cpp TARGET_DIRECTORY ${core}
    APPEND PROPERTY COMPILE_DEFINITIONS
    "PM_CODEC_MODULE_DIR=\"${_installed}\"" "PM_CODEC_MODULE_BUILD_DIR=\"${PM_CODEC_MODULE_BUILD_DIR}\"")
endfunction()
