# Turns text files into C++ string constants: embed_text_files(OUT namespace name=file ...).
# A block of "//" comment lines at the top of a file is left out.
function(embed_text_files out_file namespace)
  set(body "// Generated from page scripts; do not edit.\n#include <string_view>\nnamespace ${namespace} {\n")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    file(READ "${path}" content)
    # The file's opening comment says what the script is for; the page never needs it, and some
    # scripts must be embedded to the byte.
    string(REGEX REPLACE "^(//[^\n]*\n)+" "" content "${content}")
    string(APPEND body "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"__embed__(${content})__embed__\";\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endforeach()
  string(APPEND body "}\n")
  file(WRITE "${out_file}.tmp" "${body}")
  configure_file("${out_file}.tmp" "${out_file}" COPYONLY)
endfunction()
