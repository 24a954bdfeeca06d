# The build's version data: the project version in four parts, the one
# version of the programs (--version, the updater), the package, its
# changelog and the AppStream data; and the product name shown in update
# messages.
set(PM_PRODUCT_NAME "Tolvane photoMinify" CACHE STRING "Product name shown by the updater")
set(_pm_tweak ${PROJECT_VERSION_TWEAK})
if("${_pm_tweak}" STREQUAL "")
  set(_pm_tweak 0)
endif()
set(PM_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${_pm_tweak}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/update/Tolvane.Version.cpp PROPERTIES COMPILE_DEFINITIONS
  "PM_VERSION_TEXT=\"${PM_VERSION_TEXT}\";PM_PRODUCT_NAME=\"${PM_PRODUCT_NAME}\"")
