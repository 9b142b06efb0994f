; What Tarvik's installer does beyond CPack's own: it puts the install folder on the system PATH,
; so that tarvik-cli runs from any command prompt, and makes the folder that services' logs are
; meant for. Installed over an earlier Tarvik it upgrades it in place: the Tarvik services of the
; folder are stopped, the files replaced, and those that were running started again. The
; uninstaller stops those services and waits for a running Tarvik to be closed; only then does it
; remove the services and the files. Cancelled, either leaves everything as it found it, the
; services running again. Included once, before CPack's sections.
!include LogicLib.nsh
!include WinMessages.nsh

; An upgrade goes where the installed Tarvik is, whose services name its programs there.
InstallDirRegKey HKLM "Software\Tarvik\Tarvik" ""

!define TARVIK_ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define TARVIK_SERVICES_KEY "SYSTEM\CurrentControlSet\Services"
; How often, half a second apart, a Tarvik that still runs is looked at again before the user is
; asked to close it: a service's program ends a moment after its service has stopped.
!define TARVIK_CLOSING_LOOKS 10
!define TARVIK_PATH_TOO_LONG "The system PATH is too long for this program to change safely, and \
is left as it is. Change it yourself, in System, Advanced system settings, Environment \
Variables: $INSTDIR is to be added to it when installing Tarvik, and removed when uninstalling."
!define TARVIK_STILL_RUNNING_UNINSTALL "Tarvik is running ($INSTDIR\$R0), and its files cannot \
be removed while it runs. Close its window, or end it with Ctrl+C in its console, then click \
Retry. Cancel leaves Tarvik installed, its services as they were."
!define TARVIK_STILL_RUNNING_UPGRADE "Tarvik is running ($INSTDIR\$R0), and its files cannot be \
replaced while it runs. Close its window, or end it with Ctrl+C in its console, then click Retry. \
Cancel leaves the installed Tarvik as it was, its services too."
!define TARVIK_ABORTED_UNINSTALL "Tarvik is running ($INSTDIR\$R0): nothing was removed."
!define TARVIK_ABORTED_UPGRADE "Tarvik is running ($INSTDIR\$R0): nothing was replaced."
; The service manager's access rights and states that are used here.
!define TARVIK_SC_MANAGER_CONNECT 0x0001
!define TARVIK_SERVICE_RIGHTS 0x0034
!define TARVIK_SERVICE_CONTROL_STOP 1
!define TARVIK_SERVICE_STOPPED 1
!define TARVIK_SERVICE_STOP_PENDING 3
; How often, half a second apart, a service is looked at until it has stopped: it is given 30 s,
; as tarvik-cli --remove-service gives it.
!define TARVIK_STOPPING_LOOKS 60

; The services of this folder that were running before they were stopped, each followed by |.
Var TarvikRunning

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

!macro TarvikServiceFunctions UN
; $R1: the name of a service key. $R3 1 when it is a Tarvik service whose program is in this
; folder, else 0.
Function ${UN}TarvikIsOurs
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R3 0
  StrCpy $R4 $R1 7
  ReadRegStr $R5 HKLM "${TARVIK_SERVICES_KEY}\$R1" "ImagePath"
  StrLen $R6 '"$INSTDIR\tarvik'
  StrCpy $R5 $R5 $R6
  ${If} $R4 == "Tarvik "
  ${AndIf} $R5 == '"$INSTDIR\tarvik'
    StrCpy $R3 1
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
FunctionEnd

; $R1: a service; $R2: "stop", "start" or "query". Asks the service manager for it, and gives
; the service's state afterwards in $R4, or 0 where it cannot be told.
Function ${UN}TarvikService
  Push $R5
  Push $R6
  Push $R7
  StrCpy $R4 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${TARVIK_SC_MANAGER_CONNECT}) p .R5'
  ${If} $R5 != 0
    System::Call 'advapi32::OpenServiceW(p R5, w R1, i ${TARVIK_SERVICE_RIGHTS}) p .R6'
    ${If} $R6 != 0
      System::Call '*(&i28) p .R7'
      ${If} $R2 == "stop"
        System::Call 'advapi32::ControlService(p R6, i ${TARVIK_SERVICE_CONTROL_STOP}, p R7)'
      ${ElseIf} $R2 == "start"
        System::Call 'advapi32::StartServiceW(p R6, i 0, p 0)'
      ${EndIf}
      System::Call 'advapi32::QueryServiceStatus(p R6, p R7) i .R4'
      ${If} $R4 != 0
        System::Call '*$R7(i, i .R4)'
      ${EndIf}
      System::Free $R7
      System::Call 'advapi32::CloseServiceHandle(p R6)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p R5)'
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R5
FunctionEnd

; Every Tarvik service of this folder that runs, stopped, and its name kept in $TarvikRunning. A
; service that is starting takes its stop once it runs.
Function ${UN}TarvikStopServices
  StrCpy $TarvikRunning ""
  StrCpy $R0 0
  ${Do}
    ClearErrors
    EnumRegKey $R1 HKLM "${TARVIK_SERVICES_KEY}" $R0
    ${If} ${Errors}
    ${OrIf} $R1 == ""
      ${ExitDo}
    ${EndIf}
    IntOp $R0 $R0 + 1
    Call ${UN}TarvikIsOurs
    ${IfThen} $R3 != 1 ${|} ${Continue} ${|}
    StrCpy $R2 "query"
    Call ${UN}TarvikService
    ${If} $R4 == 0
    ${OrIf} $R4 == ${TARVIK_SERVICE_STOPPED}
      ${Continue}
    ${EndIf}
    StrCpy $TarvikRunning "$TarvikRunning$R1|"
    DetailPrint "Stopping the service $R1"
    ${ForEach} $R3 1 ${TARVIK_STOPPING_LOOKS} + 1
      ${If} $R4 == ${TARVIK_SERVICE_STOPPED}
        ${ExitFor}
      ${EndIf}
      StrCpy $R2 "query"
      ${IfThen} $R4 != ${TARVIK_SERVICE_STOP_PENDING} ${|} StrCpy $R2 "stop" ${|}
      Call ${UN}TarvikService
      ${IfThen} $R4 != ${TARVIK_SERVICE_STOPPED} ${|} Sleep 500 ${|}
    ${Next}
  ${Loop}
FunctionEnd

; The services that TarvikStopServices stopped, started again.
Function ${UN}TarvikStartAgain
  ${Do}
    ${IfThen} $TarvikRunning == "" ${|} ${ExitDo} ${|}
    StrCpy $R0 0
    ${Do}
      StrCpy $R3 $TarvikRunning 1 $R0
      ${IfThen} $R3 == "|" ${|} ${ExitDo} ${|}
      IntOp $R0 $R0 + 1
    ${Loop}
    StrCpy $R1 $TarvikRunning $R0
    IntOp $R0 $R0 + 1
    StrCpy $TarvikRunning $TarvikRunning "" $R0
    DetailPrint "Starting the service $R1 again"
    StrCpy $R2 "start"
    Call ${UN}TarvikService
  ${Loop}
FunctionEnd

; $R0: the name of a program of this folder that runs, or "". A running program's file cannot be
; opened for writing.
Function ${UN}TarvikRunningProgram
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
!macroend
!insertmacro TarvikServiceFunctions ""
!insertmacro TarvikServiceFunctions "un."

; A running Tarvik holds its program file and the DLLs beside it, which would stay behind, or stay
; old. Called once its services have stopped, whose programs end a moment later. The user is asked
; to close it; Cancel, and a silent run that finds it running, start the stopped services again
; and stop before any file is touched.
!macro TarvikAwaitClosed UN KIND
Function ${UN}TarvikAwaitClosed
  StrCpy $R3 0
  ${Do}
    Call ${UN}TarvikRunningProgram
    ${IfThen} $R0 == "" ${|} Return ${|}
    IntOp $R3 $R3 + 1
    ${If} $R3 <= ${TARVIK_CLOSING_LOOKS}
      Sleep 500
    ${Else}
      ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TARVIK_STILL_RUNNING_${KIND}}" /SD IDCANCEL IDCANCEL`
        StrCpy $R7 $R0
        Call ${UN}TarvikStartAgain
        StrCpy $R0 $R7
        Abort "${TARVIK_ABORTED_${KIND}}"
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro TarvikAwaitClosed "" UPGRADE
!insertmacro TarvikAwaitClosed "un." UNINSTALL

; Where the README has services write their logs; left behind while it holds any.
Function TarvikMakeLogFolder
  SetShellVarContext all
  CreateDirectory "$APPDATA\Tarvik"
FunctionEnd

Function un.TarvikRemoveLogFolder
  SetShellVarContext all
  RMDir "$APPDATA\Tarvik"
FunctionEnd
