# Every JUCE feature switch of the product lives here, on one INTERFACE target.
# Debian's juce-modules-source ships without JUCE's bundled codec and image
# libraries, so the system ones are linked instead (see its README.Debian).

pkg_check_modules(PLOM_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisenc vorbisfile ogg)

add_library(plom_juce_config INTERFACE)
target_compile_definitions(plom_juce_config INTERFACE
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_JACK_CLIENT_NAME="PLOM"
    JUCE_WEB_BROWSER=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_PLUGINHOST_VST3=1
    # No modal loops: every dialog, file chooser and progress window of ours is asynchronous.
    JUCE_MODAL_LOOPS_PERMITTED=0)
target_link_libraries(plom_juce_config INTERFACE PkgConfig::PLOM_SYSTEM_CODECS)
