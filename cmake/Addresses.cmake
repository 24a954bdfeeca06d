# The maker's addresses used by the services component. All three are empty by
# default: a build without them hides the website link, the donation link and
# the update commands, and never opens a network connection. A packager sets
# them, e.g.
#   -DPM_WEBSITE_URL=https://www.example.com/photominify/
#   -DPM_DONATION_URL=https://www.example.com/photominify/spenden
#   -DPM_UPDATE_INFO_URL=https://updates.example.com/updateinfo/photominify-debian-amd64.info
# The update-information address must be https (the information carries the
# installer's digest) and its file name must say which platform it serves:
# "photominify-debian-<Debian architecture>.info", since on Linux the offered
# file is that architecture's Debian package (docs/update-information.md).
# At run time a non-empty environment variable PHOTOMINIFY_UPDATE_URL replaces
# the update-information address (tests, staging servers).
set(PM_WEBSITE_URL "" CACHE STRING "Website opened by the website link; empty hides it")
set(PM_DONATION_URL "" CACHE STRING "Donation page; empty hides the donation link")
set(PM_UPDATE_INFO_URL "" CACHE STRING "Address of the update information; empty switches updates off")
# Build folders configured while the defaults were placeholders keep them in
# their cache; those values are dropped, a packager's own are kept.
foreach(_pm_old IN ITEMS "PM_WEBSITE_URL=https://example.org/photominify/"
                         "PM_DONATION_URL=https://example.org/photominify/spenden"
                         "PM_UPDATE_INFO_URL=https://example.org/updateinfo/photominify64.info")
  string(REGEX MATCH "^[^=]*" _pm_var "${_pm_old}")
  string(REGEX REPLACE "^[^=]*=" "" _pm_value "${_pm_old}")
  if("${${_pm_var}}" STREQUAL "${_pm_value}")
    set_property(CACHE ${_pm_var} PROPERTY VALUE "")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/Architecture.cmake)
set(PM_UPDATE_INFO_NAME "photominify-debian-${PM_DEB_ARCHITECTURE}.info")
if(NOT PM_UPDATE_INFO_URL STREQUAL "")
  if(NOT PM_UPDATE_INFO_URL MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
    message(FATAL_ERROR "PM_UPDATE_INFO_URL must be an https address: ${PM_UPDATE_INFO_URL}")
  endif()
  if(NOT PM_UPDATE_INFO_URL MATCHES "/${PM_UPDATE_INFO_NAME}$")
    message(FATAL_ERROR "PM_UPDATE_INFO_URL must name the file ${PM_UPDATE_INFO_NAME}: ${PM_UPDATE_INFO_URL}")
  endif()
endif()
foreach(_pm_url PM_WEBSITE_URL PM_DONATION_URL)
  if(NOT ${_pm_url} STREQUAL "" AND NOT ${_pm_url} MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://")
    message(FATAL_ERROR "${_pm_url} must be an http or https address: ${${_pm_url}}")
  endif()
endforeach()
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/Resize.Tolvane.cpp PROPERTIES COMPILE_DEFINITIONS
  "PM_WEBSITE_URL=\"${PM_WEBSITE_URL}\";PM_DONATION_URL=\"${PM_DONATION_URL}\";PM_UPDATE_INFO_URL=\"${PM_UPDATE_INFO_URL}\"")
