# Run by the fuzz.clangTree test (cmake -P): configures this folder on its own with clang, builds the
# fuzzers and their seed writer there, and runs the short fuzz runs registered in that tree.
# Takes -DSOURCE_DIR, -DBINARY_DIR, -DGENERATOR, -DC_COMPILER, -DCXX_COMPILER and -DCTEST_COMMAND.

foreach(variable SOURCE_DIR BINARY_DIR GENERATOR C_COMPILER CXX_COMPILER CTEST_COMMAND)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "RunInClangTree.cmake needs -D${variable}=...")
    endif()
endforeach()

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed: ${result}")
    endif()
endfunction()

run_step("Configuring the clang tree"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCORVALUNE_FUZZ=ON -DCORVALUNE_BUILD_TESTS=OFF -DCORVALUNE_BUILD_BENCHMARKS=OFF
    -DCORVALUNE_SANITIZE=address,undefined)
run_step("Building the fuzzers" ${CMAKE_COMMAND} --build ${BINARY_DIR} --target fuzz_state fuzz_preset fuzz_media fuzz_seeds)
run_step("Running the fuzzers" ${CTEST_COMMAND} --test-dir ${BINARY_DIR} -L fuzz --output-on-failure)
