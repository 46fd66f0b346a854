# Turns a folder of files into a C++ source that holds their bytes, so the
# binary needs nothing beside it at run time.
#   norvale_embed_dir(TARGET <lib> DIR <folder> NAMESPACE <ns> DEPENDS <files...>)
# The generated source defines `std::span<const EmbeddedFile> <ns>::Files()`.
function(norvale_embed_dir)
  cmake_parse_arguments(E "" "TARGET;DIR;NAMESPACE;STAMP" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_embedded.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT=${out} -DNS=${E_NAMESPACE}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    DEPENDS ${E_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${E_TARGET} STATIC "${out}")
  target_include_directories(${E_TARGET} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
