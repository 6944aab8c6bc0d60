# A precompiled header of the standard library for the libraries, the client and the stand-ins: two thirds of
# a library source's lines come from the standard headers, and reading them is about a third of its compile
# time. Off by default, as ccache does not keep what it compiles with one; CI turns it on.
option(VANDREL_LIB_PCH "Compile the libraries with a precompiled header of the standard library" OFF)
set(VANDREL_STD_PCH_HEADER ${CMAKE_BINARY_DIR}/vandrel_std_pch.h)
if(VANDREL_LIB_PCH)
    set(std_headers algorithm array atomic bit cctype cerrno charconv chrono cinttypes climits cmath
        condition_variable csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime deque exception filesystem
        fstream functional initializer_list iterator limits map memory mutex optional random set shared_mutex
        sstream string string_view system_error thread utility vector)
    set(text "// The standard headers every library source may read first, precompiled once per library.\n")
    foreach(header IN LISTS std_headers)
        string(APPEND text "#include <${header}>\n")
    endforeach()
    file(CONFIGURE OUTPUT ${VANDREL_STD_PCH_HEADER} CONTENT "${text}")
endif()

# vandrel_std_pch(TARGET): the target's C++ sources read the standard library from the precompiled header.
function(vandrel_std_pch target)
    if(VANDREL_LIB_PCH)
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${VANDREL_STD_PCH_HEADER}>")
    endif()
endfunction()

# Libraries are made of every source below their folder, so adding a concept needs no edit here.
function(vandrel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        vandrel_std_pch(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()
