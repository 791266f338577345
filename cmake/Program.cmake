# Flags shared by the six programs. They use only the C library: no
# exceptions, no RTTI, and --as-needed drops libraries that nothing calls
# (libstdc++, libm, and librt, whose functions glibc now carries itself).
add_library(program_flags INTERFACE)
target_compile_features(program_flags INTERFACE cxx_std_20)
target_compile_options(program_flags INTERFACE
    -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti)
target_link_options(program_flags INTERFACE LINKER:--as-needed)

# gzip_file(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants it,
# at the highest level and with no name or time stamp, built with ALL.
function(gzip_file source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip_file ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${output}" target)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# install_with_page(NAME): installs the program NAME and, if there is one,
# its page NAME.1 beside its source, compressed (man reads NAME.1.gz as it
# reads NAME.1).
function(install_with_page name)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.1)
        set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1.gz)
        gzip_file(${CMAKE_CURRENT_SOURCE_DIR}/${name}.1 ${page})
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()

# add_program(NAME [LIBRARIES lib...])
# Builds NAME/NAME.cpp into the program NAME and installs it with its page.
function(add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
    add_executable(${name} ${name}.cpp)
    set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
    target_link_libraries(${name} PRIVATE program_flags ${arg_LIBRARIES})
    install_with_page(${name})
endfunction()

# add_tool(NAME [LIBRARIES lib...])
# A tool beside the programs, not a lesson: the C++ standard library and its
# exceptions are allowed. Built from NAME/NAME.cpp and installed with its page.
function(add_tool name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
    add_executable(${name} ${name}.cpp)
    set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    install_with_page(${name})
endfunction()
