# The hardening Debian's own packages are built with: fortified libc calls,
# stack protector, read-only relocations resolved at load time (bindnow), and
# position-independent programs (CMAKE_POSITION_INDEPENDENT_CODE plus the
# compiler's default PIE). Fortify needs optimisation, and the sanitizer and
# fuzz builds bring their own checks, so it stays out of those.
if(NOT PM_SANITIZE AND NOT PM_FUZZ)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
add_compile_options(-fstack-protector-strong -fstack-clash-protection)
add_link_options(-Wl,-z,relro -Wl,-z,now)
