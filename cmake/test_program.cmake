# plavo_test_program(TARGET): the settings every GoogleTest program shares.
# A test program's own code is fixtures and assertions; optimising it buys nothing when it
# runs (the code it tests keeps the build's level, in the libraries it links), and the
# optimiser's passes over the expanded assertion macros were a sixth of its compile time
# at -O1 and half of it at -O2.
function(plavo_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
endfunction()
