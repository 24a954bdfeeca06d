# The maker's addresses used by the services component. The defaults are
# placeholders on a reserved example domain; a release build sets the real
# ones, e.g. -DPM_WEBSITE_URL=https://... . The update-information address
# must keep the path /updateinfo/photominify64.info and be https: the updater
# fetches nothing else, since the information carries the installer's digest.
# At run time a non-empty environment variable PHOTOMINIFY_UPDATE_URL replaces
# the update-information address (tests, staging servers).
set(PM_WEBSITE_URL "https://example.org/photominify/" CACHE STRING "Website opened by the website link")
set(PM_DONATION_URL "https://example.org/photominify/spenden" CACHE STRING "Donation page")
set(PM_UPDATE_INFO_URL "https://example.org/updateinfo/photominify64.info"
    CACHE STRING "Address of the update information")
if(NOT PM_UPDATE_INFO_URL MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
  message(FATAL_ERROR "PM_UPDATE_INFO_URL must be an https address: ${PM_UPDATE_INFO_URL}")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/Resize.Tolvane.cpp PROPERTIES COMPILE_DEFINITIONS
  "PM_WEBSITE_URL=\"${PM_WEBSITE_URL}\";PM_DONATION_URL=\"${PM_DONATION_URL}\";PM_UPDATE_INFO_URL=\"${PM_UPDATE_INFO_URL}\"")
