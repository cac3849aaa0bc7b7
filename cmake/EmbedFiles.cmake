# Turns files into byte arrays compiled into the binary, so that no image is
# read from disk at run time. ldf_embed_files(target NAMESPACE ns FILES a.png ...)
# produces a header "<target>_data.h" declaring one span per file, named after
# the file with every non-identifier character replaced by '_'.
set(LDF_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedOne.cmake)

function(ldf_embed_files target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embed)
  file(MAKE_DIRECTORY ${outdir})
  set(header ${outdir}/${target}_data.h)
  set(decls "#pragma once\n#include <cstddef>\n#include <cstdint>\n\nnamespace ${E_NAMESPACE} {\n")
  set(sources "")
  foreach(f IN LISTS E_FILES)
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(base ${f} NAME)
    string(MAKE_C_IDENTIFIER "${base}" id)
    set(out ${outdir}/${id}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DID=${id} -DNS=${E_NAMESPACE}
              -P ${LDF_EMBED_SCRIPT}
      DEPENDS ${abs} ${LDF_EMBED_SCRIPT}
      COMMENT "Embedding ${base}")
    list(APPEND sources ${out})
    string(APPEND decls "extern const std::uint8_t ${id}[];\nextern const std::size_t ${id}_size;\n")
  endforeach()
  string(APPEND decls "}\n")
  file(WRITE ${header}.tmp "${decls}")
  configure_file(${header}.tmp ${header} COPYONLY)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${outdir})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${outdir})
  endif()
endfunction()
