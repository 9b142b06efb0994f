# Run at install time: installs beside tarvik.exe every DLL that it and its plugins import, and
# every DLL those import in turn, as their import tables name them, taken from
# TARVIK_DLL_DIRECTORIES (the Qt kit and the MinGW runtime). An import found in none of those
# directories is Windows's own and stays out. With stripping asked for, the DLLs lose their
# debugging symbols as tarvik.exe does.
cmake_policy(VERSION 3.21)

# The DLL names of a PE file's import table.
function(tarvik_imports file out)
    execute_process(COMMAND "${TARVIK_OBJDUMP}" -p "${file}"
        OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TARVIK_OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    set(names)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names "${name}")
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# Windows matches DLL names in any case; the file systems here do not.
function(tarvik_find_dll name out)
    string(TOLOWER "${name}" wanted)
    foreach(directory IN LISTS TARVIK_DLL_DIRECTORIES)
        file(GLOB candidates "${directory}/*.dll")
        foreach(candidate IN LISTS candidates)
            get_filename_component(candidate_name "${candidate}" NAME)
            string(TOLOWER "${candidate_name}" candidate_name)
            if(candidate_name STREQUAL wanted)
                set(${out} "${candidate}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

set(pending ${TARVIK_ROOTS})
set(shipped)
while(pending)
    list(POP_FRONT pending file)
    tarvik_imports("${file}" imports)
    foreach(import IN LISTS imports)
        tarvik_find_dll("${import}" dll)
        if(dll AND NOT dll IN_LIST shipped)
            list(APPEND shipped "${dll}")
            list(APPEND pending "${dll}")
        endif()
    endforeach()
endwhile()

list(SORT shipped)
file(INSTALL ${shipped} DESTINATION "${CMAKE_INSTALL_PREFIX}" FOLLOW_SYMLINK_CHAIN)

# The kit and the runtime come with their debugging symbols, which triple the zip's size.
if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
    foreach(dll IN LISTS installed)
        execute_process(COMMAND "${TARVIK_STRIP}" --strip-unneeded "${dll}" RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${TARVIK_STRIP} cannot strip ${dll}")
        endif()
    endforeach()
endif()
