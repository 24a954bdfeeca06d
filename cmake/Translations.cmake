# The catalogues: po/<language>.po becomes <language>/LC_MESSAGES/photominify.mo
# below build/locale (found there by programs run from the build folder) and
# below the installed share/locale.
include(GNUInstallDirs)
find_program(PM_MSGFMT msgfmt REQUIRED)
file(GLOB PM_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(PM_MO_FILES)
foreach(po IN LISTS PM_PO_FILES)
  get_filename_component(lang ${po} NAME_WE)
  set(mo ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES/photominify.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES
    COMMAND ${PM_MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po} VERBATIM)
  list(APPEND PM_MO_FILES ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(translations ALL DEPENDS ${PM_MO_FILES})
