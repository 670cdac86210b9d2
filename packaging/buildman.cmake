# Builds one man page: scdoc from SOURCE into PAGE, then compressed to PAGE.gz as Debian wants it
# (gzip -9n: no name or time stamp inside, so a rebuild gives the same bytes).
# cmake -DSCDOC=... -DGZIP=... -DSOURCE=... -DPAGE=... -P buildman.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${PAGE})
    message(FATAL_ERROR "scdoc could not build ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${PAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
