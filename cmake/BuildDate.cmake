# Writes the build's date and time as the program tells them to the desktop ("Dec  9 2024",
# "13:05:59", in UTC): those of the last commit of the sources, or of SOURCE_DATE_EPOCH where set,
# never the clock's, so that two builds of the same sources make the same program. Sources with
# neither (a copy without its history) take the release's date at midnight. The file is rewritten
# only when its text changes: the build compiles it again only then.
#   cmake -DSOURCE=<folder> -DGIT=<git or empty> -DRELEASE_DATE=<YYYY-MM-DD> -DOUT=<file.c>
#         -P BuildDate.cmake
cmake_policy(VERSION 3.25)
foreach(var SOURCE RELEASE_DATE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildDate.cmake: ${var} is not set")
  endif()
endforeach()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$" AND GIT)
  # A clone owned by another user (root building a person's clone) is read as well: git refuses it
  # unless told the folder is safe, and the build would take the release's date instead. Only
  # this one read of the history is told so.
  file(REAL_PATH "${SOURCE}" real_source)
  execute_process(COMMAND ${GIT} -c safe.directory=${real_source} -C ${SOURCE} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status
                  ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    set(epoch "")
    # Sources with a history that cannot be read are said, not silently dated otherwise.
    if(EXISTS "${SOURCE}/.git")
      message(WARNING "BuildDate.cmake: cannot read the last commit's date (${git_error}); "
                      "the build takes the release's date, ${RELEASE_DATE}")
    endif()
  endif()
endif()
if(epoch MATCHES "^[0-9]+$")
  # string(TIMESTAMP) reads the time it formats from SOURCE_DATE_EPOCH.
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)
else()
  set(stamp "${RELEASE_DATE} 00:00:00")
endif()
if(NOT stamp MATCHES "^([0-9]+)-([0-9][0-9])-([0-9][0-9]) ([0-9:]+)$")
  message(FATAL_ERROR "BuildDate.cmake: cannot read the date ${stamp}")
endif()
set(year ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
set(time ${CMAKE_MATCH_4})
# English month names whatever the builder's language; the day padded with a blank.
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR index "${month} - 1")
list(GET months ${index} month)
string(REGEX REPLACE "^0" " " day "${day}")
set(text "/* Written by cmake/BuildDate.cmake. */
const char vx_build_date[] = \"${month} ${day} ${year}\";
const char vx_build_time[] = \"${time}\";
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
