# The Windows zip and installer: tarvik.exe with the Qt DLLs, the Qt plugins and the MinGW runtime
# it needs, and nothing else. Windows itself brings every other DLL that these import.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_SYSTEM_NAME win64)
# Both come from one install tree; only their file names differ.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-cpack.cmake)
# The NSIS commands below reach the installer script with their quotes and backslashes as written.
set(CPACK_VERBATIM_VARIABLES ON)
# Stripping stamps every PE file with the time it runs, and cpack installs and strips once for each
# package: the stamp is that of the last commit instead, so that the zip and the installer hold the
# same files, and a rebuild of one commit the same packages.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE CPACK_TARVIK_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT CPACK_TARVIK_SOURCE_DATE MATCHES "^[0-9]+$")
    string(TIMESTAMP CPACK_TARVIK_SOURCE_DATE "%s" UTC)
endif()

# The installer installs for every user of the machine, into Program Files, as administrator.
# NSIS makes a 32-bit installer unless told otherwise, and a 32-bit one writes its "Apps &
# features" entry into the 32-bit view of the registry, besides not starting at all where Wine
# runs 64-bit programs only.
if(CMAKE_VERSION VERSION_LESS 3.25)
    message(FATAL_ERROR "telling makensis its target, for a 64-bit installer, needs CMake 3.25")
endif()
# cpack splits the makensis command line at blanks, but not at an escaped one.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-XTarget\\ amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tarvik)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tarvik)
set(CPACK_NSIS_DISPLAY_NAME Tarvik)
set(CPACK_NSIS_INSTALLED_ICON_NAME tarvik.exe)
# Installed over an earlier Tarvik, the installer upgrades it in place (windows-installer.nsh): the
# earlier uninstaller would remove every service with it.
# The installer shows Tarvik's licence before it installs.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# tarvik.exe lies at the top of the install tree, not in bin\ where CPack's own shortcuts look.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Tarvik.lnk\" \"$INSTDIR\\tarvik.exe\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Tarvik with monitor.lnk\" \"$INSTDIR\\tarvik.exe\" \"--monitor\"")
# CPack's uninstaller leaves the publisher's key, Software\Tarvik, empty behind; by the time it
# removes the shortcuts it has removed the key's one subkey.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\Tarvik.lnk\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Tarvik with monitor.lnk\"
  DeleteRegKey /ifempty SHCTX \"Software\\Tarvik\"")
# "Apps & features" reads these two flags, which hide its Modify and Repair buttons, as DWORDs;
# CPack writes them as strings.
set(tarvik_uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvik")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "WriteRegDWORD SHCTX \"${tarvik_uninstall_key}\" NoModify 1
  WriteRegDWORD SHCTX \"${tarvik_uninstall_key}\" NoRepair 1
  Call TarvikAddToPath
  Call TarvikMakeLogFolder
  Call TarvikStartAgain")
# An upgrade stops the services of the folder, and waits for a running Tarvik to be closed, before
# it replaces a file.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "Call TarvikStopServices
  Call TarvikAwaitClosed")
# The install folder on the system PATH, for tarvik-cli; the uninstaller stops the Tarvik services
# and waits for a running Tarvik to be closed, and only then removes the services and the files.
set(CPACK_NSIS_DEFINES "!include \"${CMAKE_CURRENT_LIST_DIR}/windows-installer.nsh\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "Call un.TarvikStopServices
  Call un.TarvikAwaitClosed
  Call un.TarvikRemoveServices
  Call un.TarvikRemoveFromPath
  Call un.TarvikRemoveLogFolder")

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
    # As dpkg names it, without the compiler's ../ steps.
    file(REAL_PATH "${runtime_path}" tarvik_runtime_${runtime})
endforeach()

# The licences of what the zip and the installer ship, in licenses\ beside tarvik.exe, and where
# the sources of the Qt DLLs and the MinGW runtime are, which their licences ask us to say. The
# runtime's texts are those of the Debian packages that its DLLs come from.
function(tarvik_debian_package file out_copyright out_source)
    execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    if(NOT result EQUAL 0 OR NOT EXISTS "/usr/share/doc/${package}/copyright")
        message(FATAL_ERROR "no Debian package with a copyright file holds ${file}")
    endif()
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" "${package}"
        OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND dpkg-query -W "-f=\${Built-Using}" "${package}"
        OUTPUT_VARIABLE built_using OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out_copyright} "/usr/share/doc/${package}/copyright" PARENT_SCOPE)
    set(${out_source} "${source}" PARENT_SCOPE)
    set(tarvik_built_using "${built_using}" PARENT_SCOPE)
endfunction()
tarvik_debian_package("${tarvik_runtime_libstdc++-6.dll}" gcc_copyright TARVIK_GCC_SOURCE)
set(TARVIK_GCC_BUILT_USING "${tarvik_built_using}")
tarvik_debian_package("${tarvik_runtime_libwinpthread-1.dll}" winpthreads_copyright
    TARVIK_WINPTHREADS_SOURCE)
string(REPLACE " " "=" TARVIK_GCC_SOURCE_APT "${TARVIK_GCC_SOURCE}")
string(REPLACE " " "=" TARVIK_WINPTHREADS_SOURCE_APT "${TARVIK_WINPTHREADS_SOURCE}")
# The kit is built from Debian's own Qt source, whose host build this machine has installed.
tarvik_debian_package(/usr/share/doc/libqt6core6/copyright qt_copyright qtbase_source)
tarvik_debian_package(/usr/share/doc/libqt6serialport6/copyright serialport_copyright unused)
string(REGEX REPLACE "^[^ ]+ " "" TARVIK_QTBASE_SOURCE "${qtbase_source}")
set(TARVIK_QT_VERSION ${Qt6Core_VERSION})
string(REGEX MATCH "^[0-9]+\\.[0-9]+" TARVIK_QT_SERIES "${TARVIK_QT_VERSION}")
if(NOT TARVIK_QTBASE_SOURCE MATCHES "^${TARVIK_QT_VERSION}[+-]")
    message(FATAL_ERROR "the kit's Qt ${TARVIK_QT_VERSION} is not Debian's ${TARVIK_QTBASE_SOURCE}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-licences.txt.in
    ${CMAKE_CURRENT_BINARY_DIR}/licenses/README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/licenses/README.txt DESTINATION licenses)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION licenses RENAME Tarvik.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME LGPL-3.0.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.0.txt)
install(FILES ${qt_copyright} DESTINATION licenses RENAME Qt.txt)
install(FILES ${serialport_copyright} DESTINATION licenses RENAME Qt-SerialPort.txt)
install(FILES ${gcc_copyright} DESTINATION licenses RENAME MinGW-GCC-runtime.txt)
install(FILES ${winpthreads_copyright} DESTINATION licenses RENAME MinGW-winpthreads.txt)

# Qt loads its plugins by name at start, so no import table names them: the platform plugin
# draws the window, the style plugin makes it look like the desktop's other programs.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

install(CODE "
    set(TARVIK_OBJDUMP \"${TARVIK_OBJDUMP}\")
    set(TARVIK_STRIP \"${CMAKE_STRIP}\")
    set(TARVIK_DLL_DIRECTORIES \"${tarvik_dll_directories}\")
    set(TARVIK_ROOTS \"$<TARGET_FILE:tarvik>;$<TARGET_FILE:tarvik-cli>;$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>;$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows-runtime.cmake)
