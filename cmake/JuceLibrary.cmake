# JUCE from the system package, with its modules compiled once into static libraries that the
# deliverables, the tests and the benchmarks link.

find_package(JUCE CONFIG REQUIRED)
if(NOT JUCE_VERSION VERSION_GREATER_EQUAL 7.0.5)
    message(FATAL_ERROR "JUCE 7.0.5 or newer is needed, found ${JUCE_VERSION}")
endif()

find_package(PkgConfig REQUIRED)
# Debian's JUCE includes the system codec headers but links none of them. On Windows the image
# libraries and zlib come from the same place (the cross-built prefix), since JUCE's own copies
# are left out there too.
if(WIN32)
    # Static libraries: each before the ones it uses.
    pkg_check_modules(CORVALUNE_CODECS REQUIRED IMPORTED_TARGET
        vorbisfile vorbisenc vorbis ogg flac libpng libjpeg zlib)
    set(CORVALUNE_JUCE_IMAGE_DEPS)
else()
    pkg_check_modules(CORVALUNE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
    set(CORVALUNE_JUCE_IMAGE_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

set(CORVALUNE_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    # JUCE's MP3 decoder writes past its arrays on damaged files; MP3 is read another way.
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0)

# corvalune_add_juce_library(<name> MODULES <module>... [DEFINITIONS <def>...])
# Builds the listed modules into one static library and re-exports their include directories and
# definitions, so that whoever links it sees the same configuration without compiling JUCE again.
function(corvalune_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    foreach(module IN LISTS ARG_MODULES)
        target_link_libraries(${name} PRIVATE juce::${module})
    endforeach()
    target_link_libraries(${name}
        PRIVATE juce::juce_recommended_config_flags
        PUBLIC PkgConfig::CORVALUNE_CODECS ${CORVALUNE_JUCE_IMAGE_DEPS})
    target_compile_definitions(${name} PUBLIC ${CORVALUNE_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    # JUCE's own warnings (overloaded processBlock, ListenerList's dangling-pointer flood) are
    # JUCE's to fix; keep them out of our build output.
    target_compile_options(${name} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/w,-w>)
    # A bounds report from JUCE's code goes on as far as the sanitizer's options say (the tests halt
    # on every report), so that a known one of JUCE's can be suppressed (tests/sanitizers/ubsan.supp):
    # with recovery off, nothing can be suppressed.
    if(CORVALUNE_SANITIZE MATCHES "undefined")
        target_compile_options(${name} PRIVATE -fsanitize-recover=bounds)
    endif()
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# The library of the product: everything the engine, the video code, the interface, both wrappers,
# the tests and the benchmarks use.
corvalune_add_juce_library(corvalune_juce
    MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
            juce_audio_basics juce_audio_formats juce_audio_devices juce_audio_processors
            juce_audio_utils juce_dsp
)
