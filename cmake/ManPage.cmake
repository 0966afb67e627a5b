# Writes a manual page from a program's own --help and --version, so that the two never differ.
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<one line> -DOUT=<file.1> -DSCRATCH=<folder>
#         -P ManPage.cmake
# The program runs with its home and XDG folders in SCRATCH: building it writes nothing to the
# builder's own folders.
foreach(var PROGRAM NAME SUMMARY OUT SCRATCH)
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
# roff: a backslash is written \e, a minus sign \- (a bare "-" may be drawn as a hyphen, and an
# option copied from the page would not work), and a line that starts with a dot or an apostrophe
# would be a request, so it starts with the zero-width \& instead.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" title)
string(REPLACE "-" "\\-" name "${NAME}")
file(WRITE ${OUT} ".TH ${title} 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
${name} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}.fi
")
