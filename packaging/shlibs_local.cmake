# Run by cpack before it builds the Debian package (CPACK_PRE_BUILD_SCRIPTS),
# in the staging folder where dpkg-shlibdeps then works out Depends.
#
# dpkg-shlibdeps finds libcurl's package and, from its symbols, the version
# that the functions called need; it cannot see the options, and the probe's
# need libcurl 7.87 (CURLOPT_PROTOCOLS_STR came with 7.85, CURLOPT_QUICK_EXIT
# with 7.87). Its package-local override, debian/shlibs.local in the folder
# where it runs (and which cpack removes before packing), gives it that
# minimum for the package that holds the libcurl linked (libcurl4; libcurl4t64
# on Debian 13), so that Depends names libcurl once, with the version needed.
execute_process(COMMAND dpkg-query -S "${CPACK_VORN_LIBCURL}"
  OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_VARIABLE error
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:]+)(:[^:]+)?: ")
  message(FATAL_ERROR "dpkg-query -S ${CPACK_VORN_LIBCURL}: no package holds it: ${error}")
endif()
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local"
     "libcurl 4 ${CMAKE_MATCH_1} (>= ${CPACK_VORN_LIBCURL_MINIMUM})\n")
