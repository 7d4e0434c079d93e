# plom_core: one static library holding the JUCE modules and every source of
# our own (framework/, engine/, ipc/, webui/, library/, bridge/, platform/).
# The plug-in targets and the tests link it, so each file compiles once.

pkg_check_modules(PLOM_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    libcurl rubberband soxr libmpg123)

# Only the web-view helper executable links these (webui/CMakeLists.txt).
pkg_check_modules(PLOM_WEBKIT REQUIRED IMPORTED_TARGET
    webkit2gtk-4.0 gtk+-x11-3.0)

add_library(plom_core STATIC)
target_include_directories(plom_core PUBLIC ${PROJECT_SOURCE_DIR})

target_link_libraries(plom_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        plom_juce_config
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        PkgConfig::PLOM_SYSTEM_LIBS)

# Re-export what the JUCE modules give the library (JUCE_MODULE_AVAILABLE_*,
# include paths) to everything that links it.
target_compile_definitions(plom_core
    INTERFACE $<TARGET_PROPERTY:plom_core,COMPILE_DEFINITIONS>)
target_include_directories(plom_core
    INTERFACE $<TARGET_PROPERTY:plom_core,INCLUDE_DIRECTORIES>)

set_target_properties(plom_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

add_subdirectory(platform)
add_subdirectory(framework)
add_subdirectory(engine)
add_subdirectory(ipc)
add_subdirectory(webui)
add_subdirectory(library)
add_subdirectory(bridge)

# JUCE 7.0.5 itself copies empty memory blocks as memcpy(nullptr, nullptr, 0)
# (every juce::URL copy) and shifts negative FLAC samples left: harmless with
# GCC, but the sanitizer pass would abort on them. Those two checks are left
# out for JUCE's own sources only; our code keeps every check.
if(PLOM_SANITIZE)
    file(GLOB PLOM_JUCE_MODULE_SOURCES ${JUCE_MODULES_DIR}/*/juce_*.cpp)
    set_source_files_properties(${PLOM_JUCE_MODULE_SOURCES} TARGET_DIRECTORY plom_core
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=nonnull-attribute,shift-base")
endif()
