# The Windows zip: tarvik.exe with the Qt DLLs, the Qt plugins and the MinGW runtime it needs,
# and nothing else. Windows itself brings every other DLL that these import.
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)

find_program(TARVIK_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)

# The MinGW runtime lives where the compiler finds it, which moves with its version.
set(tarvik_dll_directories "$<TARGET_FILE_DIR:Qt6::Core>")
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(runtime_directory "${runtime_path}" DIRECTORY)
    if(NOT EXISTS "${runtime_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} finds no ${runtime}")
    endif()
    list(APPEND tarvik_dll_directories "${runtime_directory}")
endforeach()

# Qt loads its plugins by name at start, so no import table names them: the platform plugin
# draws the window, the style plugin makes it look like the desktop's other programs.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

install(CODE "
    set(TARVIK_OBJDUMP \"${TARVIK_OBJDUMP}\")
    set(TARVIK_STRIP \"${CMAKE_STRIP}\")
    set(TARVIK_DLL_DIRECTORIES \"${tarvik_dll_directories}\")
    set(TARVIK_ROOTS \"$<TARGET_FILE:tarvik>;$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>;$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows-runtime.cmake)
