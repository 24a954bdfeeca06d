# What `cmake --install` lays out (GNUInstallDirs, below CMAKE_INSTALL_PREFIX):
#   bin/photominify, bin/photominify-cli
#   lib/photominify/modules-<version>/photominify-{heif,jxl,raw,tiff,webp,gif}.so: the
#     codec modules, and photominify-text.so: the watermark's text rendering
#     (lib/ is CMAKE_INSTALL_LIBDIR: lib/<multiarch> when configured for /usr)
#   share/applications, share/kio/servicemenus, share/nemo/actions,
#   share/mime/packages, share/icons/hicolor: the desktop entry, the file
#     managers' entries, the MIME package and the icon
#   share/metainfo/Tolvane.PhotoMinify9.metainfo.xml
#   share/man/man1/*.1.gz (English), share/man/de/man1/*.1.gz (German),
#   share/bash-completion/completions,
#   share/zsh/vendor-completions
#   share/doc/photominify: copyright and changelog
include(GNUInstallDirs)

set(PM_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(PM_DATA_BUILD_DIR ${CMAKE_BINARY_DIR}/data)
set(PM_PACKAGE_NAME photominify)
set(PM_PACKAGE_MAINTAINER "Tolvane photoMinify <photominify@tolvane.invalid>"
    CACHE STRING "Maintainer of the Debian package and its changelog, \"Name <address>\"")

install(TARGETS photominify-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found relative to the programs (cmake/CodecModules.cmake), so both must
# keep their places.
if(PM_CODEC_MODULES)
  install(TARGETS ${PM_CODEC_MODULES} LIBRARY DESTINATION ${PM_CODEC_MODULE_DIR})
endif()

# ---- desktop entry, file-manager entries, MIME package, icon ------------------
# Written by the same functions as the per-user --register. They name the
# program's absolute path, which is only known once the install prefix is:
# `cmake --install --prefix` and CPack's own /usr both change it after
# configuring. So the generator runs at install time with the prefix of that
# run; DESTDIR staging does not enter the text.
if(TARGET photominify)
  install(TARGETS photominify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  add_executable(photominify-desktop-files ${CMAKE_SOURCE_DIR}/tools/DesktopFiles.cpp)
  target_link_libraries(photominify-desktop-files PRIVATE pmgui)
  # Paths below the data folder that an installation carries; other cmake
  # files add theirs with pm_install_desktop_file().
  set_property(TARGET photominify-desktop-files PROPERTY PM_DESKTOP_FILES
    applications/Tolvane.PhotoMinify9.desktop
    kio/servicemenus/Tolvane.PhotoMinify9.desktop
    nemo/actions/Tolvane.PhotoMinify9.nemo_action
    mime/packages/Tolvane.PhotoMinify9.xml
    icons/hicolor/scalable/apps/Tolvane.PhotoMinify9.svg)
  function(pm_install_desktop_file relative)
    set_property(TARGET photominify-desktop-files APPEND PROPERTY PM_DESKTOP_FILES ${relative})
  endfunction()

  # Generated into a temporary folder, not the build tree, which the one
  # installing may not be able to write (built with sudo, installed below ~/.local).
  install(CODE "
    set(_pm_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/photominify\")
    execute_process(COMMAND mktemp -d -t photominify-desktop-files.XXXXXX
                    OUTPUT_VARIABLE _pm_gen_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _pm_rc)
    if(NOT _pm_rc EQUAL 0)
      message(FATAL_ERROR \"mktemp failed: \${_pm_rc}\")
    endif()
    execute_process(COMMAND \"$<TARGET_FILE:photominify-desktop-files>\" \"\${_pm_program}\" \"\${_pm_gen_dir}\"
                    RESULT_VARIABLE _pm_rc)
    if(NOT _pm_rc EQUAL 0)
      file(REMOVE_RECURSE \"\${_pm_gen_dir}\")
      message(FATAL_ERROR \"photominify-desktop-files failed: \${_pm_rc}\")
    endif()
    foreach(_pm_file IN ITEMS $<TARGET_PROPERTY:photominify-desktop-files,PM_DESKTOP_FILES>)
      get_filename_component(_pm_dir \"\${_pm_file}\" DIRECTORY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/\${_pm_dir}\" TYPE FILE
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
           FILES \"\${_pm_gen_dir}/\${_pm_file}\")
    endforeach()
    file(REMOVE_RECURSE \"\${_pm_gen_dir}\")
  ")
endif()

# ---- AppStream metadata ---------------------------------------------------------
# Home page and screenshot come from the website setting; a build without a
# website names neither rather than a placeholder.
set(PM_SCREENSHOT_URL "" CACHE STRING
    "Address of the main window's screenshot in the AppStream data; empty: <website>screenshots/photominify.png")
set(PM_METAINFO_URLS "")
if(NOT "${PM_WEBSITE_URL}" STREQUAL "")
  set(_pm_shot "${PM_SCREENSHOT_URL}")
  if(_pm_shot STREQUAL "")
    string(REGEX REPLACE "/+$" "" _pm_shot "${PM_WEBSITE_URL}")
    string(APPEND _pm_shot "/screenshots/photominify.png")
  endif()
  string(APPEND PM_METAINFO_URLS
    "  <url type=\"homepage\">${PM_WEBSITE_URL}</url>\n"
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>The main window after a batch</caption>\n"
    "      <image>${_pm_shot}</image>\n"
    "    </screenshot>\n"
    "  </screenshots>")
  if(NOT "${PM_DONATION_URL}" STREQUAL "")
    string(APPEND PM_METAINFO_URLS "\n  <url type=\"donation\">${PM_DONATION_URL}</url>")
  endif()
endif()
set(_pm_metainfo_in ${PM_DATA_DIR}/metainfo/Tolvane.PhotoMinify9.metainfo.xml.in)
file(READ ${_pm_metainfo_in} _pm_metainfo)
if(NOT _pm_metainfo MATCHES "<release version=\"${PM_VERSION_TEXT}\"")
  message(FATAL_ERROR "${_pm_metainfo_in}: the release list has no entry for ${PM_VERSION_TEXT}")
endif()
configure_file(${_pm_metainfo_in} ${PM_DATA_BUILD_DIR}/Tolvane.PhotoMinify9.metainfo.xml @ONLY)
install(FILES ${PM_DATA_BUILD_DIR}/Tolvane.PhotoMinify9.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# ---- manual pages, completion, package documents --------------------------------
# Every data/man/NAME.N (English) is installed as manN/NAME.N.gz, and every
# data/man/LANG/NAME.N as LANG/manN/NAME.N.gz, where man finds it for that
# language; gzip -n keeps the package reproducible (no name and time in the
# header).
find_program(PM_GZIP gzip REQUIRED)
file(GLOB PM_MAN_PAGES CONFIGURE_DEPENDS ${PM_DATA_DIR}/man/*.[1-8] ${PM_DATA_DIR}/man/*/*.[1-8])
set(_pm_compressed)
function(pm_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${PM_GZIP} -9nc ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()
foreach(page IN LISTS PM_MAN_PAGES)
  get_filename_component(_pm_name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" _pm_section ${_pm_name})
  file(RELATIVE_PATH _pm_relative ${PM_DATA_DIR}/man ${page})
  get_filename_component(_pm_language ${_pm_relative} DIRECTORY)
  if(_pm_language)
    set(_pm_language ${_pm_language}/)
  endif()
  file(MAKE_DIRECTORY ${PM_DATA_BUILD_DIR}/man/${_pm_language})
  set(_pm_gz ${PM_DATA_BUILD_DIR}/man/${_pm_language}${_pm_name}.gz)
  pm_gzip(${page} ${_pm_gz})
  list(APPEND _pm_compressed ${_pm_gz})
  install(FILES ${_pm_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/${_pm_language}man${_pm_section})
endforeach()
file(MAKE_DIRECTORY ${PM_DATA_BUILD_DIR}/man)

# data/completion/NAME.bash: bash's completion for the command NAME, loaded on
# demand by its name; data/completion/_NAME or NAME.zsh: zsh's, as _NAME.
file(GLOB PM_BASH_COMPLETIONS CONFIGURE_DEPENDS ${PM_DATA_DIR}/completion/*.bash)
foreach(script IN LISTS PM_BASH_COMPLETIONS)
  get_filename_component(_pm_command ${script} NAME_WLE)
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${_pm_command})
endforeach()
file(GLOB PM_ZSH_COMPLETIONS CONFIGURE_DEPENDS ${PM_DATA_DIR}/completion/_*)
if(PM_ZSH_COMPLETIONS)
  install(FILES ${PM_ZSH_COMPLETIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
file(GLOB PM_ZSH_NAMED_COMPLETIONS CONFIGURE_DEPENDS ${PM_DATA_DIR}/completion/*.zsh)
foreach(script IN LISTS PM_ZSH_NAMED_COMPLETIONS)
  get_filename_component(_pm_command ${script} NAME_WLE)
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _${_pm_command})
endforeach()

configure_file(${PM_DATA_DIR}/debian/changelog.in ${PM_DATA_BUILD_DIR}/changelog @ONLY)
pm_gzip(${PM_DATA_BUILD_DIR}/changelog ${PM_DATA_BUILD_DIR}/changelog.gz)
list(APPEND _pm_compressed ${PM_DATA_BUILD_DIR}/changelog.gz)
add_custom_target(pm_compressed_data ALL DEPENDS ${_pm_compressed})
set(PM_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PM_PACKAGE_NAME})
install(FILES ${PM_DATA_DIR}/debian/copyright ${PM_DATA_BUILD_DIR}/changelog.gz DESTINATION ${PM_PACKAGE_DOC_DIR})

# ---- what ./run.sh builds -------------------------------------------------------
# Everything the programs need at run time and an installation or package
# takes, without the tests and benchmarks.
add_custom_target(runtime)
foreach(_pm_target photominify photominify-cli photominify-desktop-files translations pm_compressed_data
                   ${PM_CODEC_MODULES})
  if(TARGET ${_pm_target})
    add_dependencies(runtime ${_pm_target})
  endif()
endforeach()

# ---- after an installation ------------------------------------------------------
# A package leaves the desktop's caches to the triggers of the packages that
# own them; an installation into a live prefix (no DESTDIR), such as
# --prefix ~/.local, brings them up to date itself. gtk-update-icon-cache only
# where a cache exists: a new one would hide icons added later.
set(PM_REFRESH_CACHES_CODE "
  set(_pm_share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  foreach(_pm_step IN ITEMS \"update-mime-database|mime\" \"update-desktop-database|applications\")
    string(REPLACE \"|\" \";\" _pm_step \"\${_pm_step}\")
    list(GET _pm_step 0 _pm_tool)
    list(GET _pm_step 1 _pm_folder)
    find_program(_pm_found_\${_pm_tool} \${_pm_tool})
    if(_pm_found_\${_pm_tool} AND IS_DIRECTORY \"\${_pm_share}/\${_pm_folder}\")
      execute_process(COMMAND \"\${_pm_found_\${_pm_tool}}\" \"\${_pm_share}/\${_pm_folder}\" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endforeach()
  find_program(_pm_icon_cache gtk-update-icon-cache)
  if(_pm_icon_cache AND EXISTS \"\${_pm_share}/icons/hicolor/icon-theme.cache\")
    execute_process(COMMAND \"\${_pm_icon_cache}\" -q -t -f \"\${_pm_share}/icons/hicolor\" OUTPUT_QUIET ERROR_QUIET)
  endif()
")
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    ${PM_REFRESH_CACHES_CODE}
  endif()
")
# cmake --install writes install_manifest.txt into the build folder as its
# last step, which fails where the one installing cannot write that folder;
# by then every file is in place, so the step is left out there. The removal
# below does not need the list.
install(CODE "
  if(NOT EXISTS \"${CMAKE_BINARY_DIR}/install_manifest.txt\")
    execute_process(COMMAND test -w \"${CMAKE_BINARY_DIR}\" RESULT_VARIABLE _pm_unwritable)
  else()
    execute_process(COMMAND test -w \"${CMAKE_BINARY_DIR}/install_manifest.txt\" RESULT_VARIABLE _pm_unwritable)
  endif()
  if(_pm_unwritable)
    message(STATUS \"Build folder not writable: no install_manifest.txt\")
    return()
  endif()
")

# ---- removing an installation ---------------------------------------------------
#   cmake -P build/uninstall.cmake                      (the configured prefix)
#   cmake -DCMAKE_INSTALL_PREFIX=DIR -P build/uninstall.cmake
# stages the installation once more to learn its files, removes them below
# the prefix with photoMinify's own folders, and brings the caches up to date.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake @ONLY)
