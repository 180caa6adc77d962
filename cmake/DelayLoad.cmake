# Delay-loaded imports with MinGW-w64. GNU ld has no /DELAYLOAD; instead dlltool writes an import
# library whose stubs load the DLL and bind each function at its first call (through
# __delayLoadHelper2 from MinGW's libdelayimp). The list of exports is taken from MinGW's ordinary
# import library, so every function of the DLL goes through the delay stubs.

# corvalune_add_delay_import(<target> <dll name> <ordinary import library name>)
function(corvalune_add_delay_import target dll importName)
    find_library(_import_${importName} NAMES lib${importName}.a ${importName} REQUIRED NO_CACHE)
    find_program(CORVALUNE_NM NAMES ${CMAKE_NM} x86_64-w64-mingw32-nm REQUIRED)
    find_program(CORVALUNE_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

    execute_process(COMMAND ${CORVALUNE_NM} --defined-only ${_import_${importName}}
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" lines "${symbols}")
    set(def "LIBRARY ${dll}\nEXPORTS\n")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${line}")
        string(APPEND def "    ${name}\n")
    endforeach()
    set(defFile "${CMAKE_CURRENT_BINARY_DIR}/${importName}-delay.def")
    file(WRITE "${defFile}" "${def}")

    # dlltool names the stubs' symbols after the output path: keep it short and fixed.
    set(delayLib "${CMAKE_CURRENT_BINARY_DIR}/lib${importName}_delay.a")
    add_custom_command(OUTPUT "${delayLib}"
        COMMAND ${CORVALUNE_DLLTOOL} --input-def "${defFile}" --dllname ${dll}
                --output-delaylib lib${importName}_delay.a
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        DEPENDS "${defFile}"
        COMMENT "Delay-import library for ${dll}"
        VERBATIM)
    add_custom_target(${target}_generate DEPENDS "${delayLib}")

    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${delayLib}")
    add_dependencies(${target} ${target}_generate)
endfunction()
