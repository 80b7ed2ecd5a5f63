# plavo_embed_text(OUT_CPP NAMESPACE SYMBOL FILE...): writes a .cpp that holds each
# file's text as a std::string_view in an array of {name, text} pairs, in the order given.
function(plavo_embed_text out_cpp namespace symbol)
  set(files ${ARGN})
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DNS=${namespace} -DSYM=${symbol}
            "-DFILES=${files}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
endfunction()
