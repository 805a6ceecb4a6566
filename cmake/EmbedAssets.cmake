cmake_minimum_required(VERSION 3.25)
# cmake -DASSET_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedAssets.cmake
# Writes a C++ source that embeds every file under ASSET_DIR with .incbin, so
# large assets cost the compiler nothing. Each file's hash is written beside it,
# so a changed asset changes the source and the object is rebuilt.
if(NOT IS_DIRECTORY "${ASSET_DIR}")
  message(FATAL_ERROR "front-end assets missing: ${ASSET_DIR} does not exist (run: npm --prefix web ci && npm --prefix web run build)")
endif()
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${ASSET_DIR}" "${ASSET_DIR}/*")
# name.gz and name.br are encodings of name, served in its place.
list(FILTER _files EXCLUDE REGEX "\\.(gz|br)$")
list(SORT _files)
if(NOT "index.html" IN_LIST _files)
  message(FATAL_ERROR "front-end assets in ${ASSET_DIR} have no index.html")
endif()

function(_content_type name out)
  get_filename_component(ext "${name}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(map
    ".html=text/html|" ".js=text/javascript|" ".mjs=text/javascript|"
    ".css=text/css|" ".json=application/json" ".svg=image/svg+xml" ".png=image/png"
    ".jpg=image/jpeg" ".jpeg=image/jpeg" ".gif=image/gif" ".ico=image/x-icon" ".webp=image/webp"
    ".woff=font/woff" ".woff2=font/woff2" ".ttf=font/ttf" ".txt=text/plain|"
    ".map=application/json" ".wasm=application/wasm" ".webmanifest=application/manifest+json")
  set(type "application/octet-stream")
  foreach(pair IN LISTS map)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    if(key STREQUAL ext)
      math(EXPR start "${eq} + 1")
      string(SUBSTRING "${pair}" ${start} -1 type)
      string(REPLACE "|" "; charset=utf-8" type "${type}")
      break()
    endif()
  endforeach()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(_blobs "")
set(_rows "")
set(_index 0)
# Embeds one file; sets <out> to the string_view expression that names it.
function(_embed abs label out)
  file(SHA256 "${abs}" _hash)
  file(SIZE "${abs}" _size)
  set(_symbol "zevrindb_asset_${_index}")
  string(APPEND _blobs "// ${label} sha256 ${_hash}\n"
    "asm(\".section .rodata\\n.balign 16\\n.globl ${_symbol}\\n${_symbol}:\\n"
    ".incbin \\\"${abs}\\\"\\n.byte 0\\n.previous\");\n"
    "extern \"C\" const char ${_symbol}[];\n")
  set(_blobs "${_blobs}" PARENT_SCOPE)
  math(EXPR _next "${_index} + 1")
  set(_index ${_next} PARENT_SCOPE)
  set(${out} "std::string_view(${_symbol}, ${_size})" PARENT_SCOPE)
endfunction()
foreach(_file IN LISTS _files)
  set(_abs "${ASSET_DIR}/${_file}")
  _content_type("${_file}" _type)
  _embed("${_abs}" "${_file}" _plain)
  set(_encoded "")
  foreach(_encoding gz br)
    if(EXISTS "${_abs}.${_encoding}")
      _embed("${_abs}.${_encoding}" "${_file}.${_encoding}" _view)
      string(APPEND _encoded ", ${_view}")
    else()
      string(APPEND _encoded ", std::string_view()")
    endif()
  endforeach()
  string(APPEND _rows "    {\"/${_file}\", \"${_type}\", ${_plain}${_encoded}},\n")
endforeach()

set(_content "// Generated from the built front-end; do not edit.\n#include \"zevrindb/web/assets.hpp\"\n\n${_blobs}\nnamespace zevrindb::web {\nnamespace {\nconst EmbeddedAsset kAssets[] = {\n${_rows}};\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() noexcept { return kAssets; }\n\n}  // namespace zevrindb::web\n")
set(_tmp "${OUTPUT}.tmp")
file(WRITE "${_tmp}" "${_content}")
file(COPY_FILE "${_tmp}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${_tmp}")
