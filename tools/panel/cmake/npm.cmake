# Installs the npm packages that SOURCE_DIR's package-lock.json pins into
# BUILD_DIR, at build time; sets STAMP_VAR to the file that says they are in.
function(corvane_npm_ci source_dir build_dir stamp_var comment)
  set(stamp ${build_dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${build_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source_dir}/package.json ${source_dir}/package-lock.json ${build_dir}
    COMMAND ${NPM} ci --prefix ${build_dir} --ignore-scripts --no-audit --no-fund --loglevel=error
    DEPENDS ${source_dir}/package.json ${source_dir}/package-lock.json
    COMMENT "${comment}")
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
