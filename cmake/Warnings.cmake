# Warnings and sanitizers, linked PRIVATE so they never leak into consumers.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-qual -Wformat=2 -Wimplicit-fallthrough -Wundef -Wvla
  -Wconversion -Wno-float-conversion -Wno-sign-conversion
  -Wduplicated-cond -Wlogical-op
  $<$<BOOL:${VESK_WERROR}>:-Werror>)

# Results must not depend on whether the compiler fuses multiply-adds.
add_compile_options(-ffp-contract=off)
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# A sanitizer build checks the code as it runs, at -O1 as the sanitizers advise: at -O0
# it runs several times slower again, and tests of timing and of large inputs measure
# the unoptimized standard library rather than the program. Assertions stay on.
if(VESK_SANITIZE)
  add_compile_options(-O1)
endif()

if(VESK_SANITIZE STREQUAL "address")
  # The program's copies of the standard library's inline functions carry the checks and
  # stay its own: the system libraries bind to the executable's exported symbols, and on
  # objects of a library built without run-time type information (JavaScriptCore) the
  # dynamic-type check of those copies fails.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -fvisibility-inlines-hidden)
  add_link_options(-fsanitize=address,undefined)
elseif(VESK_SANITIZE STREQUAL "thread")
  # g++ 12 reports moves of a variant holding a vector as maybe-uninitialized once
  # TSan instruments them; the plain build checks that warning.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=thread)
elseif(VESK_SANITIZE)
  message(FATAL_ERROR "VESK_SANITIZE must be address or thread")
endif()
