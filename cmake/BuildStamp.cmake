# Writes the build stamp header: the short commit id of SOURCE_DIR's checkout and the build date.
# Run at every build (cmake -DSOURCE_DIR=... -DINPUT=... -DOUTPUT=... -P BuildStamp.cmake), so an
# incremental build after new commits carries the new commit; the header is rewritten only when its
# text changes, so nothing recompiles otherwise. The date honours SOURCE_DATE_EPOCH.
find_program(KWD_GIT git)
set(KWD_BUILD_COMMIT "unknown")
if(KWD_GIT)
  execute_process(COMMAND ${KWD_GIT} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(KWD_BUILD_COMMIT "${commit}")
  endif()
endif()
string(TIMESTAMP KWD_BUILD_DATE "%Y-%m-%d" UTC)
configure_file(${INPUT} ${OUTPUT} @ONLY)
