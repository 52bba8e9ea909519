; The Windows installer: per user, without administrator rights, 64-bit.
;
; makensis -DVERSION=0.3.0 -DAPP_DIR=<folder with tarnly.exe and its DLLs>
;          -DLICENSE_DIR=<folder with the licence texts> -DOUTFILE=<setup.exe> tarnly.nsi
;
; Switches: /S silent; /P /UPDATE (what the app's updater passes) updates in place without
; questions and starts the new version; the uninstaller takes /S and /PURGE (also remove
; the user's data, which it keeps otherwise).

!ifndef VERSION
  !error "define VERSION, e.g. -DVERSION=0.3.0"
!endif
!ifndef APP_DIR
  !error "define APP_DIR, the folder holding tarnly.exe and its DLLs"
!endif
!ifndef LICENSE_DIR
  !error "define LICENSE_DIR, the folder holding the licence texts"
!endif
!ifndef OUTFILE
  !define OUTFILE "tarnly-${VERSION}-x64-setup.exe"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Tarnly"
!define IDENTIFIER "com.plover.tarnly"
!define PUBLISHER "Plover"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's client key, per machine (64-bit view and 32-bit view) or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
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
Var Log

; One line to the setup log next to the app (silent installs have no other place to say it).
!macro Note text
  FileWrite $Log "${text}$\r$\n"
  DetailPrint "${text}"
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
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
  Exch $0
FunctionEnd

!macro CloseRunningAppFunction un
; Asks a running Tarnly to quit (it restores the windows it changed first) and waits until
; it has gone, so no file of it is replaced under it. Pushes 1 when it is gone.
Function ${un}CloseRunningApp
  Push $0
  Push $1
  Push $2
  System::Call 'user32::FindWindowExW(p -3, p 0, w "${INSTANCE_CLASS}", w "${IDENTIFIER}") p.r0'
  ${If} $0 P<> 0
    !insertmacro Note "Asking the running ${PRODUCT} to quit."
    System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i.r1'
    System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0)'
  ${EndIf}
  ; Gone when its single-instance lock is: up to 30 s, for its windows to be restored.
  StrCpy $2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.r1'
    ${If} $1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r1)'
    IntOp $2 $2 + 1
    ${If} $2 >= 300
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  ${If} $1 P= 0
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro CloseRunningAppFunction ""
!insertmacro CloseRunningAppFunction "un."

Section "Install"
  SetOutPath "$INSTDIR"
  FileOpen $Log "$INSTDIR\setup.log" a
  FileSeek $Log 0 END
  !insertmacro Note "${PRODUCT} ${VERSION} setup"

  Call HasWebView2
  Pop $0
  ${If} $0 == 0
    ${If} ${Silent}
      !insertmacro Note "The Microsoft Edge WebView2 Runtime is not installed; ${PRODUCT} needs it to start. Get it from ${WEBVIEW2_URL}"
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall it from ${WEBVIEW2_URL} and run this setup again." /SD IDOK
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
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running. Quit it from its tray menu and run this setup again." /SD IDOK
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}

  File /r "${APP_DIR}\*.*"
  SetOutPath "$INSTDIR\licenses"
  File /r "${LICENSE_DIR}\*.*"
  SetOutPath "$INSTDIR"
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

  !insertmacro Note "Installed to $INSTDIR"
  FileClose $Log

  ${If} $Update == 1
    Exec '"$INSTDIR\tarnly.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  FileOpen $Log "$TEMP\${IDENTIFIER}-uninstall.log" w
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

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only what the installer put here; the folder goes when nothing else is left in it.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\setup.log"
  RMDir /r "$INSTDIR\licenses"
  RMDir "$INSTDIR"

  ; The user's settings and hotkeys stay unless asked for.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also delete your ${PRODUCT} settings and hotkeys?" /SD IDNO IDNO keep
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    keep:
  ${EndIf}
  FileClose $Log
SectionEnd
