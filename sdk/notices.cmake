# THIRD-PARTY-NOTICES.txt: each part that the compilers link statically or
# compile into what the SDK ships, with the copyright file of the Debian
# packages it comes from, as they give it (for Boost, whose file covers all
# of Boost, the copyright and the one licence of what is compiled in), and
# the libraries the panel's page embeds, with their licences. Every tree writes the whole file, so the trees
# installed to one folder agree on it.
set(notices ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(notices_text "Third-party parts of the Corvane SDK

The SDK's DLLs, corvane-acquire.exe, corvane-panel.exe and libcorvane.so
are Corvane's own code (see LICENSE) with the parts below linked in by the
compilers that built them. Each part's notice is the copyright file of the Debian packages it
comes from, as those packages give it, or, where a part names its Licence,
the copyright and licence text that file gives for everything of it that
is compiled in; for the libraries that the panel's page embeds, the licence
their npm package gives.
")

# A part: what it is, where it is linked in, and the Debian packages it comes
# from, whose copyright files are the same text. With LICENCE NAME, the part
# carries of that machine-readable file only its overall copyright and the
# text of licence NAME, which must be the licence of every file of it that is
# compiled in (sdk_notices_licences checks that).
function(corvane_notice what linked_into)
  cmake_parse_arguments(PARSE_ARGV 2 notice "" "LICENCE" "")
  set(text "")
  foreach(package IN LISTS notice_UNPARSED_ARGUMENTS)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "the SDK's third-party notices need ${copyright}: install ${package}")
    endif()
    file(READ ${copyright} package_text)
    if(text AND NOT text STREQUAL package_text)
      message(FATAL_ERROR "the copyright files of ${ARGN} differ: each needs a part of its own")
    endif()
    set(text "${package_text}")
  endforeach()
  list(JOIN notice_UNPARSED_ARGUMENTS " " packages)
  set(licence_line "")
  if(notice_LICENCE)
    set(licence_line "\nLicence: ${notice_LICENCE}")
    if(NOT text MATCHES "\nFiles: \\*\nCopyright: ([^\n]*)\n")
      message(FATAL_ERROR "the copyright file of ${packages} has no copyright for all its files")
    endif()
    set(overall "${CMAKE_MATCH_1}")
    string(FIND "${text}" "\n\nLicense: ${notice_LICENCE}\n " start)
    if(start EQUAL -1)
      message(FATAL_ERROR "the copyright file of ${packages} has no text of the licence ${notice_LICENCE}")
    endif()
    math(EXPR start "${start} + 2")
    string(SUBSTRING "${text}" ${start} -1 licence)
    string(FIND "${licence}" "\n\n" end)
    string(SUBSTRING "${licence}" 0 ${end} licence)
    set(text "Copyright: ${overall}\n${licence}\n")
  endif()
  string(APPEND notices_text "

==============================================================================
${what}
Linked into: ${linked_into}
Debian packages: ${packages}${licence_line}
==============================================================================

${text}")
  set(notices_text "${notices_text}" PARENT_SCOPE)
endfunction()

corvane_notice("The MinGW-w64 runtime, with winpthreads"
  "every Windows file (the C runtime's start-up, the calls into the system's DLLs); winpthreads in the simulation DLLs and the programs"
  mingw-w64-x86-64-dev mingw-w64-i686-dev mingw-w64-common)
corvane_notice("The GCC runtime libraries for MinGW-w64 (libgcc, libstdc++)"
  "every Windows file (start-up objects and libgcc's helpers); libstdc++ in the simulation DLLs and the programs"
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix)
# Header-only libraries compiled into the programs: what each is, its
# header and where it is compiled in.
set(header_libraries "CLI11, the option parser|CLI/CLI.hpp|corvane-acquire.exe"
                     "JSON for Modern C++, the channel setup's reader|nlohmann/json.hpp|corvane-acquire.exe and corvane_stream.dll")
if(TARGET corvane-panel)
  set(header_libraries "Boost (Asio, Beast, the property tree)|boost/version.hpp|corvane-panel.exe|BSL-1.0"
                       "CLI11, the option parser|CLI/CLI.hpp|corvane-acquire.exe and corvane-panel.exe"
                       "JSON for Modern C++, the channel setup's reader|nlohmann/json.hpp|corvane-acquire.exe, corvane-panel.exe and corvane_stream.dll")
endif()
# Each from the Debian package that holds its header, whatever its version.
foreach(library IN LISTS header_libraries)
  string(REPLACE "|" ";" library "${library}")
  list(GET library 0 what)
  list(GET library 1 header)
  list(GET library 2 linked_into)
  set(licence "")
  list(LENGTH library fields)
  if(fields GREATER 3)
    list(GET library 3 licence)
    set(licence LICENCE ${licence})
  endif()
  execute_process(COMMAND dpkg-query -S /usr/include/${header} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "the SDK's third-party notices need the Debian package of /usr/include/${header}")
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  corvane_notice("${what}" "${linked_into}" ${package} ${licence})
endforeach()
if(TARGET corvane-panel)

  # The page's libraries, at the versions its package.json pins, with the
  # licence texts of tools/panel/web/licenses (checked against the packages
  # as installed by sdk_page_library_notices).
  set(page ${PROJECT_SOURCE_DIR}/tools/panel/web)
  file(READ ${page}/package.json page_package)
  foreach(library "uplot|uPlot, the page's charts" "fft.js|fft.js, the page's spectrum")
    string(REPLACE "|" ";" library "${library}")
    list(GET library 0 name)
    list(GET library 1 what)
    string(JSON version GET "${page_package}" dependencies ${name})
    file(READ ${page}/licenses/${name}.txt text)
    string(APPEND notices_text "

==============================================================================
${what}
Linked into: corvane-panel.exe, embedded in its page
npm package: ${name} ${version}
==============================================================================

${text}")
  endforeach()
endif()
corvane_notice("The GNU C Library's start-up objects and libc_nonshared"
  "linux-x86_64/libcorvane.so" libc6-dev)
corvane_notice("GCC's runtime for Linux (its start-up objects and libgcc, and libstdc++'s templates)"
  "linux-x86_64/libcorvane.so" libgcc-12-dev libstdc++-12-dev)
corvane_notice("The Linux kernel's headers for user programs (its error numbers)"
  "linux-x86_64/libcorvane.so" linux-libc-dev)
file(WRITE ${notices} "${notices_text}")
