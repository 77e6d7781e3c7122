# The host build's linker version script `map`: the names of the Windows
# export list `def` that begin with `prefix` are exported, nothing else.
function(corvane_export_map def prefix map)
  file(STRINGS ${def} def_lines REGEX "^[ \t]+${prefix}")
  set(exported "")
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]+([A-Za-z_]+).*" "\\1;" name "${line}")
    string(APPEND exported "${name}")
  endforeach()
  file(WRITE ${map} "{ global: ${exported} local: *; };\n")
endfunction()
