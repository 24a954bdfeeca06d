# The Debian name of the target architecture: names the package file and the
# update information this build asks for.
if(NOT DEFINED PM_DEB_ARCHITECTURE)
  find_program(PM_DPKG dpkg)
  if(PM_DPKG)
    execute_process(COMMAND ${PM_DPKG} --print-architecture OUTPUT_VARIABLE _pm_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _pm_arch)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _pm_arch)
    if(_pm_arch MATCHES "^(x86_64|amd64)$")
      set(_pm_arch amd64)
    elseif(_pm_arch MATCHES "^(aarch64|arm64)$")
      set(_pm_arch arm64)
    endif()
  endif()
  set(PM_DEB_ARCHITECTURE "${_pm_arch}" CACHE STRING "Debian architecture of the build")
endif()
