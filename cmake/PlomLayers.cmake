# The layers of our own code, one static library per folder, bottom up:
#
#   platform/, ipc/       leaves
#   framework/            above platform
#   engine/               above framework
#   library/              above engine, ipc, framework, platform
#   webui/                above ipc, framework, platform
#   sampler/              the sample loader's top folder: the only place where the layers meet
#   bridge/               the bridge's top folder, beside sampler/ (never linking it)
#
# A layer's users reach its headers as "<folder>/<file>.h" through an include
# folder of its own that holds only that layer, so a file that includes a
# layer its library does not link fails to build.

pkg_check_modules(PLOM_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PLOM_DSP_LIBS REQUIRED IMPORTED_TARGET rubberband soxr libmpg123)

# Only the web-view helper executable links these (webui/CMakeLists.txt).
pkg_check_modules(PLOM_WEBKIT REQUIRED IMPORTED_TARGET
    webkit2gtk-4.0 gtk+-x11-3.0)

# plom_juce: the JUCE modules, compiled once for every layer and product.
add_library(plom_juce STATIC)
target_link_libraries(plom_juce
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
        PkgConfig::PLOM_CURL)

# Re-export what the JUCE modules give the library (JUCE_MODULE_AVAILABLE_*,
# include paths) to everything that links it.
target_compile_definitions(plom_juce
    INTERFACE $<TARGET_PROPERTY:plom_juce,COMPILE_DEFINITIONS>)
target_include_directories(plom_juce
    INTERFACE $<TARGET_PROPERTY:plom_juce,INCLUDE_DIRECTORIES>)

# JUCE 7.0.5 itself copies empty memory blocks as memcpy(nullptr, nullptr, 0)
# (every juce::URL copy) and shifts negative FLAC samples left: harmless with
# GCC, but the sanitizer pass would abort on them. Those two checks are left
# out for JUCE's own sources only; our code keeps every check.
if(PLOM_SANITIZE_ADDRESS)
    file(GLOB PLOM_JUCE_MODULE_SOURCES ${JUCE_MODULES_DIR}/*/juce_*.cpp)
    set_source_files_properties(${PLOM_JUCE_MODULE_SOURCES} TARGET_DIRECTORY plom_juce
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=nonnull-attribute,shift-base")
endif()

# plom_own_code: the warning flags of every target of our own, as errors.
add_library(plom_own_code INTERFACE)
target_link_libraries(plom_own_code INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(plom_own_code INTERFACE -Werror)

# plom_layer_include_folder(<folder> <out-var>): an include folder that holds
# only <folder>, as a link in the build tree.
function(plom_layer_include_folder folder out)
    set(root ${PROJECT_BINARY_DIR}/layer-includes/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# plom_add_layer(<folder> SOURCES ... [LAYERS ...] [LINKS ...]): the static
# library plom_<folder>, built from its folder, linking the layers below it.
function(plom_add_layer folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;LAYERS;LINKS" ${ARGN})
    set(target plom_${folder})
    add_library(${target} STATIC ${ARG_SOURCES})
    plom_layer_include_folder(${folder} root)
    target_include_directories(${target} PUBLIC ${root})
    list(TRANSFORM ARG_LAYERS PREPEND plom_)
    target_link_libraries(${target} PUBLIC plom_juce ${ARG_LAYERS} ${ARG_LINKS} PRIVATE plom_own_code)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

set_target_properties(plom_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

add_subdirectory(platform)
add_subdirectory(ipc)
add_subdirectory(framework)
add_subdirectory(engine)
add_subdirectory(library)
add_subdirectory(webui)
add_subdirectory(sampler)
add_subdirectory(bridge)
