# Writes the linker's dynamic list for the program: every symbol the window
# object names (what it calls in the program, and its own copies of inline
# and template code the program may also hold, which must resolve to the
# program's one instance). Run as: cmake -DMODULE=<object> -DOUT=<list> -P this.
execute_process(COMMAND nm -D --format=posix "${MODULE}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "nm could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" _lines "${_symbols}")
set(_list "{\n")
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([^ ]+) ([A-Za-z])")
    continue()
  endif()
  set(_name "${CMAKE_MATCH_1}")
  # What it calls (U) and its vague-linkage copies (weak W V w v, unique u);
  # its own strong definitions are its alone. Versioned names belong to
  # system libraries, never to the program.
  if(NOT CMAKE_MATCH_2 MATCHES "^[UuWVwv]$" OR _name MATCHES "@")
    continue()
  endif()
  string(APPEND _list "  ${_name};\n")
endforeach()
string(APPEND _list "};\n")
file(WRITE "${OUT}.new" "${_list}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
