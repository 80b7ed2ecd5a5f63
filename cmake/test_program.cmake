# plavo_test_program(TARGET): the settings every GoogleTest program shares.
# A test program's own code is fixtures and assertions; optimising it at -O2 buys nothing
# when it runs and doubled its compile time. The code it tests keeps the build's level,
# in the libraries it links.
function(plavo_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()
