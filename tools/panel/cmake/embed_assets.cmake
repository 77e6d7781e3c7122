# Writes OUTPUT, a C++ source that holds the files listed in ASSET_LIST
# (lines of "URL-PATH|CONTENT-TYPE|FILE") for find_asset(). A file listed
# with the type "script-module" is CommonJS: it is wrapped so that the page
# finds its export as the global named after the URL path's stem.
set(definitions "")
set(table "")
set(index 0)
file(STRINGS "${ASSET_LIST}" entries)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([^|]*)[|]([^|]*)[|](.*)$" matched "${entry}")
  set(url "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(file "${CMAKE_MATCH_3}")
  file(READ "${file}" hex HEX)
  if(type STREQUAL "script-module")
    get_filename_component(global "${url}" NAME_WE)
    string(HEX "(function(){var module={exports:{}};var exports=module.exports;\n" head)
    string(HEX "\nwindow.${global}=module.exports;})();\n" tail)
    set(hex "${head}${hex}${tail}")
    set(type "text/javascript; charset=utf-8")
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND definitions "const unsigned char asset_${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", asset_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the page's files by embed_assets.cmake.
#include \"assets.h\"

#include <cstring>

namespace panel {

namespace {

${definitions}
const Asset assets[] = {
${table}};

} // namespace

const Asset *find_asset(const std::string &path) {
    for (const Asset &asset : assets) {
        if (path == asset.path) {
            return &asset;
        }
    }
    return nullptr;
}

} // namespace panel
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
