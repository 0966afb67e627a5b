# Writes a manual page from a program's own --help and --version, so that the two never differ.
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<one line> -DDATE=<YYYY-MM-DD> -DOUT=<file.1>
#         -DSCRATCH=<folder> [-DSEE_ALSO=<page(section)>,...] -P ManPage.cmake
# The program runs with its home and XDG folders in SCRATCH: building it writes nothing to the
# builder's own folders.
#
# The --help it reads is laid out as follows, and becomes these sections:
#   Usage: NAME ARGS...           SYNOPSIS, one line each (the next ones start with spaces and
#          NAME ARGS...           NAME)
#   Text up to the first heading  DESCRIPTION, its paragraphs apart where a blank line is
#   Heading:                      a block: a heading alone on its line after a blank line, then
#     TERM  text                  items (an indented term, two spaces, its text; lines indented
#           more text             as far as the text go on with it) and paragraphs of text at
#                                 the left edge. A block whose first term is an option is a
#                                 part of OPTIONS; any other is a section of its own, named by
#                                 its heading ("Exit status:" is EXIT STATUS).
# SEE_ALSO, where given, is the last section.
cmake_policy(VERSION 3.25)
foreach(var PROGRAM NAME SUMMARY DATE OUT SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${SCRATCH})
set(env ${CMAKE_COMMAND} -E env HOME=${SCRATCH} XDG_CONFIG_HOME=${SCRATCH} XDG_STATE_HOME=${SCRATCH}
    XDG_DATA_HOME=${SCRATCH} XDG_CACHE_HOME=${SCRATCH})
foreach(option help version)
  execute_process(COMMAND ${env} ${PROGRAM} --${option} OUTPUT_VARIABLE ${option} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --${option} ended with ${status}")
  endif()
endforeach()
string(STRIP "${version}" version)

# The text is cut into a CMake list of lines: its own semicolons and brackets (which a list
# would take for its own) stand in for themselves as control characters meanwhile.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" help "${help}")
string(REPLACE "[" "${open}" help "${help}")
string(REPLACE "]" "${close}" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# roff: a backslash is written \e, a minus sign \- (a bare "-" may be drawn as a hyphen, and an
# option copied from the page would not work), and a line that starts with a dot or an apostrophe
# would be a request, so it starts with the zero-width \& instead.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(synopsis "")
set(description "")
set(options "")
set(sections "")
set(part synopsis)       # synopsis, description or block
set(target description)  # the variable the current block writes to
set(blank TRUE)          # the line before was blank
set(in_text FALSE)       # within a paragraph at the left edge
set(item_indent -1)      # the current item's indentation (-1: none)
set(text_column -1)      # the column its text starts at (-1: on the lines after)
foreach(line IN LISTS lines)
  # (A regular expression anchored with ^ would match again after its first replacement.)
  string(STRIP "${line}" stripped)
  string(FIND "${line}" "${stripped}" indent)
  if(part STREQUAL "synopsis")
    if(line MATCHES "^Usage: +(.*)$" OR (NOT synopsis STREQUAL "" AND indent GREATER 0))
      if(line MATCHES "^Usage: +(.*)$")
        set(stripped "${CMAKE_MATCH_1}")
      endif()
      string(REGEX MATCH "^([^ ]+) *(.*)$" ignored "${stripped}")
      roff(program "${CMAKE_MATCH_1}")
      roff(arguments "${CMAKE_MATCH_2}")
      if(NOT synopsis STREQUAL "")
        string(APPEND synopsis ".br\n")
      endif()
      string(APPEND synopsis ".B ${program}\n${arguments}\n")
      continue()
    endif()
    set(part description)
  endif()
  if(stripped STREQUAL "")
    set(blank TRUE)
    set(in_text FALSE)
    set(item_indent -1)
    continue()
  endif()
  if(blank AND indent EQUAL 0 AND stripped MATCHES "^([A-Z][^:]*):$")
    # A block's heading.
    set(heading "${CMAKE_MATCH_1}")
    set(part block)
    set(block_heading "${heading}")
    set(block_text "")
    set(target pending)
    set(pending "")
    set(blank FALSE)
    set(in_text FALSE)
    set(item_indent -1)
    continue()
  endif()
  set(blank FALSE)
  roff(text "${stripped}")
  # The first item or paragraph of a block decides where the block goes.
  if(target STREQUAL "pending")
    if(indent GREATER 0 AND stripped MATCHES "^-")
      if(options STREQUAL "")
        set(options ".SH OPTIONS\n")
      endif()
      roff(title "${block_heading}")
      string(APPEND options ".SS ${title}\n")
      set(target options)
    else()
      string(TOUPPER "${block_heading}" title)
      roff(title "${title}")
      string(APPEND sections ".SH ${title}\n")
      set(target sections)
    endif()
  endif()
  if(indent EQUAL 0)
    # Text at the left edge: a paragraph.
    if(NOT in_text AND NOT ${target} STREQUAL "" AND NOT ${target} MATCHES "\\.S[HS] [^\n]*\n$")
      string(APPEND ${target} ".PP\n")
    endif()
    string(APPEND ${target} "${text}\n")
    set(in_text TRUE)
    set(item_indent -1)
  elseif(item_indent GREATER_EQUAL 0 AND ((text_column GREATER_EQUAL 0 AND indent GREATER_EQUAL text_column) OR
                                          (text_column LESS 0 AND indent GREATER item_indent)))
    # More of the current item's text.
    string(APPEND ${target} "${text}\n")
    if(text_column LESS 0)
      set(text_column ${indent})
    endif()
  else()
    # An item: its term, then its text.
    set(in_text FALSE)
    set(item_indent ${indent})
    if(stripped MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
      set(term "${CMAKE_MATCH_1}")
      set(rest "${CMAKE_MATCH_3}")
      string(FIND "${line}" "${rest}" text_column)
    else()
      set(term "${stripped}")
      set(rest "")
      set(text_column -1)
    endif()
    roff(term "${term}")
    string(APPEND ${target} ".TP\n\\fB${term}\\fR\n")
    if(NOT rest STREQUAL "")
      roff(rest "${rest}")
      string(APPEND ${target} "${rest}\n")
    endif()
  endif()
endforeach()

string(TOUPPER "${NAME}" title)
roff(name "${NAME}")
roff(summary "${SUMMARY}")
set(see_also "")
if(SEE_ALSO)
  string(REPLACE "," ";" SEE_ALSO "${SEE_ALSO}")
  set(see_also ".SH SEE ALSO\n")
  set(first TRUE)
  foreach(page IN LISTS SEE_ALSO)
    if(NOT first)
      string(APPEND see_also ",\n")
    endif()
    set(first FALSE)
    if(page MATCHES "^(.*)\\(([0-9a-z]+)\\)$")
      roff(page_name "${CMAKE_MATCH_1}")
      string(APPEND see_also ".BR ${page_name} (${CMAKE_MATCH_2})")
    else()
      message(FATAL_ERROR "ManPage.cmake: SEE_ALSO names a page as name(section), not as ${page}")
    endif()
  endforeach()
  string(APPEND see_also "\n")
endif()
set(page ".TH ${title} 1 ${DATE} \"${version}\" \"User Commands\"
.SH NAME
${name} \\- ${summary}
.SH SYNOPSIS
${synopsis}.SH DESCRIPTION
${description}${options}${sections}${see_also}")
string(REPLACE "${semicolon}" ";" page "${page}")
string(REPLACE "${open}" "[" page "${page}")
string(REPLACE "${close}" "]" page "${page}")
file(WRITE ${OUT} "${page}")
