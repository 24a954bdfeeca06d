# The Qt programs and their libraries. Everything Qt lives here; the core never links it.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

# One static library per GUI folder, in layers like the core's, each with its
# own include root: a folder reaches only the folders below it, so windows/ and
# settings/ cannot include app/.
#   qtplatform/  the Qt-typed operating-system layers (portal, notification,
#                file chooser, single instance, X11, ...)
#   gui/         the GUI's base: guard, application icon, theme, mnemonics
#   updateui/    the update's dialog and its timer
#   windows/     clipboard, mail, drag-out, context menu
#   settings/    the settings dialog (uses windows/)
#   app/         the program (uses all of them)
# pm_gui_library(dir [USES lib...] [EXTRA source...])
function(pm_gui_library dir)
  cmake_parse_arguments(PARSE_ARGV 1 _pm "" "" "USES;EXTRA")
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER _src EXCLUDE REGEX "\\.(${PM_OTHER_PLATFORMS})\\.cpp$")
  # The program's entry point is kept apart so that widget tests can link the rest.
  list(FILTER _src EXCLUDE REGEX "/app/main\\.cpp$")
  add_library(pm_${dir} STATIC ${_src} ${_pm_EXTRA})
  pm_include_root(pm_${dir} PUBLIC ${dir})
  target_link_libraries(pm_${dir} PUBLIC ${_pm_USES})
endfunction()

pm_gui_library(qtplatform USES pmcore Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus)
# The startup notification of a start without a window goes to the X server
# directly; drag-out answers the X server's selection requests.
pkg_check_modules(PM_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(pm_qtplatform PUBLIC PkgConfig::PM_XCB)
# The program's icon, embedded as a Qt resource.
pm_gui_library(gui USES pm_qtplatform EXTRA ${CMAKE_SOURCE_DIR}/gui/icons/icons.qrc)
pm_gui_library(updateui USES pm_qtplatform)
pm_gui_library(windows USES pm_gui pm_qtplatform)
# The Wayland clipboard talks to the compositor on Qt's own connection,
# which only Qt's platform native interface (a private header) hands out.
pkg_check_modules(PM_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
target_link_libraries(pm_windows PUBLIC PkgConfig::PM_WAYLAND Qt6::GuiPrivate)
pm_gui_library(settings USES pm_windows pm_gui pm_qtplatform)
pm_gui_library(app USES pm_settings pm_windows pm_updateui pm_gui pm_qtplatform)

# Everything but the entry point, for the program and the widget tests.
add_library(pmgui INTERFACE)
target_link_libraries(pmgui INTERFACE pm_app)
add_executable(photominify ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_link_libraries(photominify PRIVATE pmgui)
include(${CMAKE_SOURCE_DIR}/cmake/Addresses.cmake)
