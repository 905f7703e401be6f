# Compiler settings shared by every target of the suite.
#
# Output bits must not depend on the machine: no -march=native, no fast-math,
# and no contraction of a*b+c into fused multiply-adds (which would round once
# instead of twice on machines that have FMA).
add_library(zem_options INTERFACE)
target_compile_options(zem_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -ffp-contract=off -fno-fast-math
  # Results are identical; only errno stops being set, so sqrt stays inline.
  -fno-math-errno
  $<$<BOOL:${ZEM_WARNINGS_AS_ERRORS}>:-Werror>)

set(ZEM_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined")
if(ZEM_SANITIZE)
  target_compile_options(zem_options INTERFACE -fsanitize=${ZEM_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(zem_options INTERFACE -fsanitize=${ZEM_SANITIZE})
endif()
