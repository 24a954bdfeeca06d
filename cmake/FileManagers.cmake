# The file managers' system-wide forms of the context-menu verb and the tests
# that load them. GNOME Files reads extensions from share/nautilus-python/
# extensions, Caja (caja-actions) and PCManFM-Qt actions from share/file-manager/
# actions. Thunar has no system-wide place for one more action: its
# /etc/xdg/Thunar/uca.xml is the whole default set, owned by Thunar's package,
# so Thunar gets the action per user only (--register, the settings box).
include(GNUInstallDirs)

if(TARGET pmgui)
  # The GNOME Files extension is one file for every installation; registration
  # writes it from this resource.
  target_sources(pm_windows PRIVATE ${CMAKE_SOURCE_DIR}/data/filemanagers/filemanagers.qrc)

  # Written at install time with the other desktop files (cmake/Install.cmake).
  if(COMMAND pm_install_desktop_file)
    pm_install_desktop_file(file-manager/actions/Tolvane.PhotoMinify9.desktop)
    pm_install_desktop_file(nautilus-python/extensions/tolvane_photominify9.py)
  endif()
endif()

# Nautilus runs extensions with the system's Python and its GObject bindings,
# so the tests use that interpreter, not one first on PATH.
if(PM_BUILD_TESTS AND TARGET photominify)
  find_program(PM_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(PM_SYSTEM_PYTHON)
    add_test(NAME filemanagers_Entries
      COMMAND ${PM_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/filemanagers/Entries.py
              $<TARGET_FILE:photominify> ${CMAKE_SOURCE_DIR}/data/filemanagers/tolvane_photominify9.py)
    set_tests_properties(filemanagers_Entries PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()

# An installation next to another picture viewer leaves it the default.
if(PM_BUILD_TESTS AND TARGET photominify)
  add_test(NAME package_NoDefaultHandler
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/NoDefaultHandler.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_NoDefaultHandler PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Installing below ~/.local from a build folder the user cannot write, and removing it.
  add_test(NAME package_InstallAnywhere
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/InstallAnywhere.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_InstallAnywhere PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
