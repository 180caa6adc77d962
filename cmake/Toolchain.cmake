# Compiler launcher, warnings and sanitizers shared by every target of the tree.

find_program(CORVALUNE_CCACHE ccache)
if(CORVALUNE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # juce_core stamps __DATE__/__TIME__; without this sloppiness ccache never hits on it.
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros ${CORVALUNE_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros ${CORVALUNE_CCACHE})
endif()

if(CORVALUNE_SANITIZE)
    string(REPLACE "," ";" _sanitizers "${CORVALUNE_SANITIZE}")
    if("thread" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
        message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
    endif()
    add_compile_options(-fsanitize=${CORVALUNE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${CORVALUNE_SANITIZE})
endif()

# Warnings for the project's own code; JUCE's module sources are compiled elsewhere with their own flags.
add_library(corvalune_warnings INTERFACE)
if(MSVC)
    target_compile_options(corvalune_warnings INTERFACE /W4 /permissive-)
else()
    target_compile_options(corvalune_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
        -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
endif()

# JUCE's larger translation units exceed the 32,767 sections of a plain COFF object.
if(MINGW)
    add_compile_options(-Wa,-mbig-obj)
elseif(MSVC)
    add_compile_options(/bigobj)
endif()
