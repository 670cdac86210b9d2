# velorin_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [GUI_PLATFORM <qpa>])
#
# Builds tests/<name> as a QtTest executable and registers it with CTest. Every test runs headless
# on Qt's offscreen platform unless it says otherwise, has a timeout so that a hung event loop
# fails fast, and gets configuration and runtime folders of its own so that no test ever reads or
# writes the settings or devices of the person running it.
function(velorin_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;GUI_PLATFORM" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    # Sanitized programs run slower, and the leak check at the end of every process the test
    # starts (a saver, its picture helpers) adds a second or two each.
    if(VELORIN_SANITIZE)
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2")
    endif()
    if(NOT ARG_GUI_PLATFORM)
        set(ARG_GUI_PLATFORM offscreen)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(home ${CMAKE_CURRENT_BINARY_DIR}/home/${name})
    file(MAKE_DIRECTORY ${home}/config ${home}/runtime)
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=${ARG_GUI_PLATFORM};XDG_CONFIG_HOME=${home}/config;XDG_RUNTIME_DIR=${home}/runtime;VELORIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()
