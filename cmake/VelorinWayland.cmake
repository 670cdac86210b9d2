# velorin_wayland_client(<out_var> <name> <xml> [<name> <xml>...])
#
# Generates the client header (<name>-client-protocol.h) and code (<name>-protocol.c) of each
# Wayland protocol description into the current binary folder with wayland-scanner, and sets
# <out_var> to the generated files, for a target's sources. Include the binary folder to use the
# headers.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(velorin_wayland_client out_var)
    set(protocols ${ARGN})
    set(generated)
    while(protocols)
        list(POP_FRONT protocols name xml)
        set(header ${CMAKE_CURRENT_BINARY_DIR}/${name}-client-protocol.h)
        set(code ${CMAKE_CURRENT_BINARY_DIR}/${name}-protocol.c)
        add_custom_command(OUTPUT ${header}
            COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header} DEPENDS ${xml} VERBATIM)
        add_custom_command(OUTPUT ${code}
            COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code} DEPENDS ${xml} VERBATIM)
        list(APPEND generated ${header} ${code})
    endwhile()
    set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
