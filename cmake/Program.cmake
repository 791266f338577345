# The compiler's warnings, in one place: every target of the project links
# warnings, the programs, timeline, the tests and their support, the
# exercises' checkers and answers, and a learner's copy (exercises/copy).
add_library(warnings INTERFACE)
target_compile_options(warnings INTERFACE -Wall -Wextra -Wpedantic)

# Flags shared by the six programs. They use only the C library: no
# exceptions, no RTTI, and --as-needed drops libraries that nothing calls
# (libstdc++, libm, and librt, whose functions glibc now carries itself).
add_library(program_flags INTERFACE)
target_compile_features(program_flags INTERFACE cxx_std_20)
target_compile_options(program_flags INTERFACE -fno-exceptions -fno-rtti)
target_link_options(program_flags INTERFACE LINKER:--as-needed)
target_link_libraries(program_flags INTERFACE warnings)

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
# add_program(NAME TARGET target SOURCE file [DIRECTORY dir] [EXCLUDE_FROM_ALL]
#             [LIBRARIES lib...])
# Builds the program NAME with the programs' flags. Alone, from NAME.cpp
# beside it, installed with its page. With TARGET and SOURCE, a copy of
# it, not installed: an exercise's answer, a test's fixture or a learner's
# copy, built from SOURCE as the target TARGET into DIRECTORY/NAME.
function(add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "TARGET;SOURCE;DIRECTORY" "LIBRARIES")
    if(arg_TARGET)
        set(target ${arg_TARGET})
        set(source ${arg_SOURCE})
    else()
        set(target ${name})
        set(source ${name}.cpp)
    endif()
    if(arg_EXCLUDE_FROM_ALL)
        add_executable(${target} EXCLUDE_FROM_ALL ${source})
    else()
        add_executable(${target} ${source})
    endif()
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF OUTPUT_NAME ${name})
    if(arg_DIRECTORY)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_DIRECTORY})
    endif()
    target_link_libraries(${target} PRIVATE program_flags ${arg_LIBRARIES})
    if(NOT arg_TARGET)
        install_with_page(${name})
    endif()
endfunction()

# add_tool(NAME [LIBRARIES lib...])
# A tool beside the programs, not a lesson: the C++ standard library and its
# exceptions are allowed. Built from NAME/NAME.cpp and installed with its page.
function(add_tool name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
    add_executable(${name} ${name}.cpp)
    set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_link_libraries(${name} PRIVATE warnings ${arg_LIBRARIES})
    install_with_page(${name})
endfunction()
