# Included after find_package(JUCE). PLOM_SANITIZE: which sanitizers every target of the build carries.
#
#   OFF      none
#   ON       AddressSanitizer and UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer (Debug, -O1); run with the suppressions in
#            tests/tsan-suppressions.txt, as scripts/run-tsan.sh does
#
# PLOM_SANITIZE_ADDRESS and PLOM_SANITIZE_THREAD say which one was chosen.
set(PLOM_SANITIZE OFF CACHE STRING
    "Sanitizers for every target: OFF, ON (ASan+UBSan) or thread (TSan)")
set_property(CACHE PLOM_SANITIZE PROPERTY STRINGS OFF ON thread)

set(PLOM_SANITIZE_ADDRESS OFF)
set(PLOM_SANITIZE_THREAD OFF)
if(PLOM_SANITIZE STREQUAL "thread")
    set(PLOM_SANITIZE_THREAD ON)
elseif(PLOM_SANITIZE)
    set(PLOM_SANITIZE_ADDRESS ON)
endif()

if(PLOM_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(PLOM_SANITIZE_THREAD)
    # -O1 keeps the instrumented suite fast enough to run whole. JUCE's
    # recommended flags add -O0 for Debug after the directory's options, so
    # -O1 goes after it, on the same target.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    target_compile_options(juce_recommended_config_flags INTERFACE $<$<CONFIG:Debug>:-O1>)
endif()
