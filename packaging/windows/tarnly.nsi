; The Windows installer: per user, without administrator rights, 64-bit.
;
; makensis -DVERSION=0.3.0 -DAPP_DIR=<folder with tarnly.exe and its DLLs>
;          -DLICENSE_DIR=<folder with the licence texts> -DPATH_HELPER=<setup_path.exe>
;          -DOUTFILE=<setup.exe> [-DPUBLISHER=…] tarnly.nsi
;
; Switches: /S silent; /P /UPDATE (what the app's updater passes) updates in place without
; questions and starts the new version; /PID=<n> names the running app's process, which the
; updater passes because the app lets go of its window and lock before its process ends;
; the uninstaller takes /S and /PURGE (also remove the user's data, which it keeps otherwise).
;
; The install folder goes on the user's PATH (HKCU\Environment), so that `tarnly` in cmd or
; PowerShell runs tarnly.com, the command line beside tarnly.exe; the uninstaller takes it
; off again. A PATH that would grow beyond what Windows takes is left as it is, and the
; log says so.
;
; Exit codes: 0 done; 2 the running app did not end; 3 a file of the installed app could
; not be replaced (nothing is recorded and nothing is started then).

!ifndef VERSION
  !error "define VERSION, e.g. -DVERSION=0.3.0"
!endif
!ifndef APP_DIR
  !error "define APP_DIR, the folder holding tarnly.exe and its DLLs"
!endif
!ifndef LICENSE_DIR
  !error "define LICENSE_DIR, the folder holding the licence texts"
!endif
!ifndef PATH_HELPER
  !error "define PATH_HELPER, the built setup_path.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "tarnly-${VERSION}-x64-setup.exe"
!endif

; A signing command (-DSIGN_COMMAND=…, given the file as its last argument) signs the
; uninstaller as it is made; the build signs the setup itself once it is written.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Tarnly"
!define IDENTIFIER "com.plover.tarnly"
; The build passes the one publisher name of the project.
!ifndef PUBLISHER
  !define PUBLISHER "Plover"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's client key, per machine (64-bit view and 32-bit view) or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; The Evergreen Bootstrapper: Microsoft's small installer of the runtime, by its link, and
; its name when it is shipped beside this setup.
!define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_BOOTSTRAPPER "MicrosoftEdgeWebview2Setup.exe"
; The running app's single-instance window (message-only) and the message that asks it to
; quit in order, restoring every window it changed.
!define INSTANCE_CLASS "TarnlyInstanceWindow"
!define QUIT_MESSAGE "${IDENTIFIER}.quit"
!define INSTANCE_MUTEX "Local\${IDENTIFIER}.instance"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; No questions: the folder is fixed per user, so the only page is the progress.
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Update
Var Passive
Var Purge
Var Log
Var AppProcess

; One line to the setup log next to the app (silent installs have no other place to say it).
!macro Note text
  FileWrite $Log "${text}$\r$\n"
  DetailPrint "${text}"
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $Update 0
  StrCpy $Passive 0
  StrCpy $AppProcess 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PID=" $1
  ${IfNot} ${Errors}
    IntOp $AppProcess $1 + 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; 1 when the WebView2 Runtime is installed for the machine or for this user.
Function HasWebView2
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
!if /FileExists "${APP_DIR}\WebView2Loader.dll"
  ; The keys are not the only sign: the app's own loader asks for an installed runtime the
  ; way the app will.
  ${If} $0 == 0
    Push $1
    Push $2
    Push $3
    InitPluginsDir
    File "/oname=$PLUGINSDIR\WebView2Loader.dll" "${APP_DIR}\WebView2Loader.dll"
    System::Call 'kernel32::LoadLibraryW(w "$PLUGINSDIR\WebView2Loader.dll") p.r3'
    ${If} $3 P<> 0
      System::Call 'kernel32::GetProcAddress(p r3, m "GetAvailableCoreWebView2BrowserVersionString") p.r2'
      ${If} $2 P<> 0
        StrCpy $1 0
        System::Call '::$2(p 0, *p .r1) i.r2'
        ${If} $2 = 0
        ${AndIf} $1 P<> 0
          StrCpy $0 1
          System::Call 'ole32::CoTaskMemFree(p r1)'
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::FreeLibrary(p r3)'
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
  ${EndIf}
!endif
  Exch $0
FunctionEnd

!macro CloseRunningAppFunction un
; Asks a running Tarnly to quit (it restores the windows it changed first) and waits until
; its process has ended, so no file of it is replaced under it. Pushes 1 when it is gone.
Function ${un}CloseRunningApp
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  System::Call 'user32::FindWindowExW(p -3, p 0, w "${INSTANCE_CLASS}", w "${IDENTIFIER}") p.r0'
  ${If} $0 P<> 0
    ; The app lets go of its lock at the start of its exit work and runs on for a while
    ; (restoring windows, closing its web view): its process is what to wait for.
    StrCpy $2 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2) i'
    ${If} $2 <> 0
      System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p.r3'
    ${EndIf}
    !insertmacro Note "Asking the running ${PRODUCT} to quit."
    System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i.r1'
    System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0)'
  ${EndIf}
  ${If} $3 P= 0
  ${AndIf} $AppProcess <> 0
    ; Started by the app's updater, which has already begun to quit: its window and lock
    ; may be gone while its process still runs. Only a Tarnly is waited for, not a process
    ; that got the number after it ended.
    System::Call 'kernel32::OpenProcess(i 0x00101000, i 0, i $AppProcess) p.r3'
    ${If} $3 P<> 0
      StrCpy $1 ${NSIS_MAX_STRLEN}
      System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r2, *i r1) i.r0'
      ${GetFileName} $2 $2
      ${If} $0 = 0
      ${OrIf} $2 != "tarnly.exe"
        System::Call 'kernel32::CloseHandle(p r3)'
        StrCpy $3 0
      ${Else}
        !insertmacro Note "Waiting for ${PRODUCT} (process $AppProcess) to end."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $3 P<> 0
    ; Up to 30 s, for its windows to be restored.
    System::Call 'kernel32::WaitForSingleObject(p r3, i 30000) i.r1'
    System::Call 'kernel32::CloseHandle(p r3)'
    ${If} $1 = 0
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Exch $0
    Return
  ${EndIf}
  ; No window or no access to its process (an app still starting, or an older one): gone
  ; when its single-instance lock is, up to 30 s. Only "no such lock" means gone: an
  ; instance with other rights (elevated) answers "access denied" and is still running.
  StrCpy $2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r1 ?e'
    Pop $0
    ${If} $1 P= 0
    ${AndIf} $0 = 2
      ${Break}
    ${EndIf}
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 300
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  ${If} $2 < 300
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro CloseRunningAppFunction ""
!insertmacro CloseRunningAppFunction "un."

; The user's PATH is edited by a helper of ours (setup_path.exe, see setup_path.cpp), which
; reads and writes it with its real length: it can be far longer than this installer's
; strings. Its exit code: 0 changed, 1 nothing to change, 2 failed, 3 too long.
!macro RunPathHelper verb code
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup_path.exe" "${PATH_HELPER}"
  ExecWait '"$PLUGINSDIR\setup_path.exe" ${verb} "$INSTDIR"' ${code}
!macroend

Function AddToUserPath
  !insertmacro RunPathHelper add $0
  ${If} $0 = 0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
    !insertmacro Note "Added $INSTDIR to your PATH."
  ${ElseIf} $0 = 3
    !insertmacro Note "Your PATH is too long to change; add $INSTDIR to it to type tarnly in a terminal."
  ${ElseIf} $0 <> 1
    !insertmacro Note "Your PATH could not be changed (code $0); add $INSTDIR to it to type tarnly in a terminal."
  ${EndIf}
FunctionEnd

; Takes off the PATH only what the installer put there.
Function un.RemoveFromUserPath
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 <> 1
    Return
  ${EndIf}
  !insertmacro RunPathHelper remove $0
  ${If} $0 = 0
    !insertmacro Note "Took $INSTDIR off your PATH."
  ${ElseIf} $0 <> 1
    !insertmacro Note "Your PATH could not be changed (code $0); take $INSTDIR off it yourself."
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  FileOpen $Log "$INSTDIR\setup.log" a
  FileSeek $Log 0 END
  !insertmacro Note "${PRODUCT} ${VERSION} setup"

  Call HasWebView2
  Pop $0
  ; Microsoft's Evergreen Bootstrapper shipped beside this setup installs the runtime first.
  ${If} $0 == 0
  ${AndIf} ${FileExists} "$EXEDIR\${WEBVIEW2_BOOTSTRAPPER}"
    !insertmacro Note "Installing the Microsoft Edge WebView2 Runtime with $EXEDIR\${WEBVIEW2_BOOTSTRAPPER}."
    ExecWait '"$EXEDIR\${WEBVIEW2_BOOTSTRAPPER}" /silent /install' $1
    !insertmacro Note "The WebView2 Runtime's setup ended with code $1."
    Call HasWebView2
    Pop $0
  ${EndIf}
  ${If} $0 == 0
    ${If} ${Silent}
      !insertmacro Note "The Microsoft Edge WebView2 Runtime is not installed; ${PRODUCT} needs it to start. Get it from ${WEBVIEW2_URL}"
    ${Else}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nDownload Microsoft's installer of it now? Run it, then run this setup again." /SD IDNO IDNO +2
        ExecShell "open" "${WEBVIEW2_BOOTSTRAPPER_URL}"
      !insertmacro Note "Stopped: the WebView2 Runtime is not installed."
      FileClose $Log
      Abort
    ${EndIf}
  ${EndIf}

  Call CloseRunningApp
  Pop $0
  ${If} $0 == 0
    !insertmacro Note "${PRODUCT} is still running; nothing was replaced."
    FileClose $Log
    ${IfNot} ${Silent}
    ${AndIf} $Passive == 0
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running. Quit it from its tray menu and run this setup again." /SD IDOK
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; Nothing is replaced unless everything can be: a file that is in use (a program still
  ; running from this folder) would otherwise be skipped, or asked about, and the old
  ; version would go on running under the new version's name.
  Call FindFileInUse
  Pop $0
  ${If} $0 != ""
    !insertmacro Note "$INSTDIR\$0 could not be replaced (it is in use); nothing was replaced."
    Call FailReplacing
  ${EndIf}
  SetOverwrite try
  ClearErrors
  File /r "${APP_DIR}\*.*"
  SetOutPath "$INSTDIR\licenses"
  File /r "${LICENSE_DIR}\*.*"
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    !insertmacro Note "A file in $INSTDIR could not be replaced (it is in use); the installation is incomplete."
    Call FailReplacing
  ${EndIf}
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tarnly.exe" "" "$INSTDIR\tarnly.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarnly.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  Call AddToUserPath

  !insertmacro Note "Installed to $INSTDIR"
  FileClose $Log

  ; The updater's install starts the new version; so does one the user watched (not a
  ; silent one, which an administrator's script runs).
  ${If} $Update == 1
  ${OrIfNot} ${Silent}
    Exec '"$INSTDIR\tarnly.exe"'
  ${EndIf}
SectionEnd

; The name of the first file of the installed app that cannot be opened for writing, or
; "" when all of them can.
Function FindFileInUse
  Push $0
  Push $1
  Push $2
  StrCpy $2 ""
  ClearErrors
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${DoUntil} $1 == ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
    ${AndIf} $1 != "setup.log"
    ${AndIfNot} ${FileExists} "$INSTDIR\$1\*.*"
      ClearErrors
      FileOpen $2 "$INSTDIR\$1" a
      ${If} ${Errors}
        StrCpy $2 $1
        ${Break}
      ${EndIf}
      FileClose $2
      StrCpy $2 ""
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  ClearErrors
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Ends the setup with exit code 3: nothing recorded, nothing started.
Function FailReplacing
  FileClose $Log
  ${IfNot} ${Silent}
  ${AndIf} $Passive == 0
    MessageBox MB_OK|MB_ICONSTOP "A file of ${PRODUCT} in $INSTDIR is in use, so ${PRODUCT} ${VERSION} could not be installed. Close the programs using it and run this setup again." /SD IDOK
  ${EndIf}
  SetErrorLevel 3
  Quit
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  FileOpen $Log "$TEMP\${IDENTIFIER}-uninstall.log" w
  ; The user's settings, rules and hotkeys stay unless asked for.
  StrCpy $Purge 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also delete your ${PRODUCT} settings and hotkeys?" /SD IDNO IDNO keep
    StrCpy $Purge 1
    keep:
  ${EndIf}

  Call un.CloseRunningApp
  Pop $0
  ${If} $0 == 0
    FileClose $Log
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running. Quit it from its tray menu and try again." /SD IDOK
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; A crash journal names windows a crashed app left changed: they are restored before it
  ; is deleted, while the program that reads it is still here.
  ${If} $Purge == 1
  ${AndIf} ${FileExists} "$LOCALAPPDATA\${IDENTIFIER}\journal-*.json"
  ${AndIf} ${FileExists} "$INSTDIR\tarnly.exe"
    ExecWait '"$INSTDIR\tarnly.exe" --restore' $0
    !insertmacro Note "Restored the windows of the crash journal (exit code $0)."
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Call un.RemoveFromUserPath
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only what the installer put here; the folder goes when nothing else is left in it.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\tarnly.com"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\setup.log"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  RMDir /r "$INSTDIR\licenses"
  RMDir "$INSTDIR"

  ${If} $Purge == 1
    ; Settings, journal and logs are per computer, the rules roam with the user.
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    RMDir /r "$APPDATA\${IDENTIFIER}"
    !insertmacro Note "Removed the user's data."
  ${EndIf}
  FileClose $Log
SectionEnd
