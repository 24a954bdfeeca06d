# The Qt programs and their library. Everything Qt lives here; the core never links it.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

set(PM_GUI_DIRS app windows settings)
set(PM_GUI_SOURCES)
foreach(dir IN LISTS PM_GUI_DIRS)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND PM_GUI_SOURCES ${_src})
endforeach()
file(GLOB_RECURSE _qtplat CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.Qt.cpp ${CMAKE_SOURCE_DIR}/update/*.Qt.cpp)
list(APPEND PM_GUI_SOURCES ${_qtplat})
list(FILTER PM_GUI_SOURCES EXCLUDE REGEX "\\.(${PM_OTHER_PLATFORMS})\\.cpp$")
# The program's entry point is kept apart so that widget tests can link the rest.
list(FILTER PM_GUI_SOURCES EXCLUDE REGEX "/app/main\\.cpp$")

if(PM_GUI_SOURCES)
  # The program's icon, embedded as a Qt resource.
  add_library(pmgui STATIC ${PM_GUI_SOURCES} ${CMAKE_SOURCE_DIR}/app/icons/icons.qrc)
  foreach(dir IN LISTS PM_GUI_DIRS)
    pm_include_root(pmgui PUBLIC ${dir})
  endforeach()
  target_link_libraries(pmgui PUBLIC pmcore Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus)
  # The startup notification of a start without a window goes to the X server directly.
  pkg_check_modules(PM_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(pmgui PUBLIC PkgConfig::PM_XCB)
  # The Wayland clipboard talks to the compositor on Qt's own connection,
  # which only Qt's platform native interface (a private header) hands out.
  pkg_check_modules(PM_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
  target_link_libraries(pmgui PUBLIC PkgConfig::PM_WAYLAND Qt6::GuiPrivate)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main.cpp)
  add_executable(photominify ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(photominify PRIVATE pmgui)
endif()
include(${CMAKE_SOURCE_DIR}/cmake/Addresses.cmake)
