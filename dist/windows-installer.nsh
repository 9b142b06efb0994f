; What Tarvik's installer does beyond CPack's own: it puts the install folder on the system PATH,
; so that tarvik-cli runs from any command prompt, and its uninstaller stops and removes every
; Tarvik service of this folder and waits for a running Tarvik to be closed before it removes a
; file. Included once, before CPack's sections.
!include LogicLib.nsh
!include WinMessages.nsh

!define TARVIK_ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define TARVIK_SERVICES_KEY "SYSTEM\CurrentControlSet\Services"
; How often, half a second apart, a Tarvik that still runs is looked at again before the user is
; asked to close it: a service's program ends a moment after its service has stopped.
!define TARVIK_CLOSING_LOOKS 10
!define TARVIK_PATH_TOO_LONG "The system PATH is too long for this program to change safely, and \
is left as it is. Change it yourself, in System, Advanced system settings, Environment \
Variables: $INSTDIR is to be added to it when installing Tarvik, and removed when uninstalling."
!define TARVIK_STILL_RUNNING "Tarvik is running ($INSTDIR\$R0), and its files cannot be removed \
while it runs. Close its window, or end it with Ctrl+C in its console, then click Retry. Cancel \
leaves Tarvik installed."

; $R0: a list of folders as PATH holds them; $R1: a folder. Gives $R0 without each entry that is
; the folder, with or without a closing \, everything else kept as it was, and $R2 1 when there
; was such an entry, else 0. Case does not count, as in Windows's own paths. The | only keeps the
; first ; from being cut; it goes again at the end, with both ;.
!macro TarvikPathFunctions UN
Function ${UN}TarvikPathWithout
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R2 0
  StrCpy $R0 "|;$R0;"
  StrCpy $R3 1
  ${Do}
    StrCpy $R4 $R0 1 $R3
    ${IfThen} $R4 == "" ${|} ${ExitDo} ${|}
    StrCpy $R5 0
    StrLen $R6 ";$R1;"
    StrCpy $R4 $R0 $R6 $R3
    ${If} $R4 == ";$R1;"
      StrCpy $R5 $R6
    ${Else}
      IntOp $R6 $R6 + 1
      StrCpy $R4 $R0 $R6 $R3
      ${IfThen} $R4 == ";$R1\;" ${|} StrCpy $R5 $R6 ${|}
    ${EndIf}
    ${If} $R5 > 0
      StrCpy $R4 $R0 $R3
      IntOp $R6 $R3 + $R5
      StrCpy $R6 $R0 "" $R6
      StrCpy $R0 "$R4;$R6"
      StrCpy $R2 1
    ${Else}
      IntOp $R3 $R3 + 1
    ${EndIf}
  ${Loop}
  StrCpy $R0 $R0 "" 2
  StrCpy $R0 $R0 -1
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd

; The system PATH, unexpanded as the registry holds it, in $R0; $R2 1 when it can be worked on.
; A PATH too long for the installer's strings (NSIS_MAX_STRLEN) would come back cut, and written
; back cut it would lose folders: it is left alone, and the user told what to do instead.
Function ${UN}TarvikReadPath
  ClearErrors
  ReadRegStr $R0 HKLM "${TARVIK_ENVIRONMENT_KEY}" "Path"
  StrLen $R2 "|;$R0;$INSTDIR;"
  ${If} ${Errors}
  ${OrIf} $R2 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${TARVIK_PATH_TOO_LONG}" /SD IDOK
    StrCpy $R2 0
  ${Else}
    StrCpy $R2 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro TarvikPathFunctions ""
!insertmacro TarvikPathFunctions "un."

; Programs started from now on find tarvik-cli; running ones are told that the PATH changed.
Function TarvikAddToPath
  Call TarvikReadPath
  ${IfThen} $R2 != 1 ${|} Return ${|}
  StrCpy $R7 $R0
  StrCpy $R1 $INSTDIR
  Call TarvikPathWithout
  ${IfThen} $R2 == 1 ${|} Return ${|}
  StrCpy $R6 $R7 1 -1
  ${If} $R7 == ""
    StrCpy $R7 $INSTDIR
  ${ElseIf} $R6 == ";"
    StrCpy $R7 "$R7$INSTDIR"
  ${Else}
    StrCpy $R7 "$R7;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKLM "${TARVIK_ENVIRONMENT_KEY}" "Path" $R7
  DetailPrint "Added $INSTDIR to the system PATH"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Function un.TarvikRemoveFromPath
  Call un.TarvikReadPath
  ${IfThen} $R2 != 1 ${|} Return ${|}
  StrCpy $R1 $INSTDIR
  Call un.TarvikPathWithout
  ${IfThen} $R2 != 1 ${|} Return ${|}
  WriteRegExpandStr HKLM "${TARVIK_ENVIRONMENT_KEY}" "Path" $R0
  DetailPrint "Removed $INSTDIR from the system PATH"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

; Every service "Tarvik NAME" whose program is in this folder, stopped and removed by the program
; itself, which also removes the event source with the last one. A service that would not go is
; passed over, so that the next one is looked at; one removed takes its index with it.
Function un.TarvikRemoveServices
  StrCpy $R0 0
  ${Do}
    ClearErrors
    EnumRegKey $R1 HKLM "${TARVIK_SERVICES_KEY}" $R0
    ${If} ${Errors}
    ${OrIf} $R1 == ""
      ${ExitDo}
    ${EndIf}
    IntOp $R0 $R0 + 1
    StrCpy $R2 $R1 7
    ReadRegStr $R3 HKLM "${TARVIK_SERVICES_KEY}\$R1" "ImagePath"
    StrLen $R4 '"$INSTDIR\tarvik'
    StrCpy $R3 $R3 $R4
    ${If} $R2 == "Tarvik "
    ${AndIf} $R3 == '"$INSTDIR\tarvik'
      StrCpy $R2 $R1 "" 7
      DetailPrint "Stopping and removing the service $R1"
      nsExec::ExecToLog '"$INSTDIR\tarvik-cli.exe" --remove-service "$R2"'
      Pop $R3
      ${IfThen} $R3 == 0 ${|} IntOp $R0 $R0 - 1 ${|}
    ${EndIf}
  ${Loop}
FunctionEnd

; $R0: the name of a program of this folder that runs, or "". A running program's file cannot be
; opened for writing.
Function un.TarvikRunningProgram
  ${ForEach} $R1 1 2 + 1
    ${IfThen} $R1 == 1 ${|} StrCpy $R0 "tarvik.exe" ${|}
    ${IfThen} $R1 == 2 ${|} StrCpy $R0 "tarvik-cli.exe" ${|}
    ${If} ${FileExists} "$INSTDIR\$R0"
      ClearErrors
      FileOpen $R2 "$INSTDIR\$R0" a
      ${IfThen} ${Errors} ${|} Return ${|}
      FileClose $R2
    ${EndIf}
  ${Next}
  StrCpy $R0 ""
FunctionEnd

; A running Tarvik holds its program file and the DLLs beside it, which would stay behind. The
; user is asked to close it; Cancel, and a silent uninstall that finds it running, stop the
; uninstaller before it removes any file.
Function un.TarvikAwaitClosed
  StrCpy $R3 0
  ${Do}
    Call un.TarvikRunningProgram
    ${IfThen} $R0 == "" ${|} Return ${|}
    IntOp $R3 $R3 + 1
    ${If} $R3 <= ${TARVIK_CLOSING_LOOKS}
      Sleep 500
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TARVIK_STILL_RUNNING}" /SD IDCANCEL IDRETRY +2
      Abort "Tarvik is running ($INSTDIR\$R0): no file was removed."
    ${EndIf}
  ${Loop}
FunctionEnd
