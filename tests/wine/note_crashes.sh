#!/usr/bin/env bash
# Makes Wine write down every crash of a Windows process in the prefix ($WINEPREFIX) in
# C:\tarnly-crashes.log instead of starting its debugger: Windows starts the AeDebug
# debugger, without asking, for any unhandled exception, with the process id and an event
# it waits on (it goes on once the debugger ends). A crash while a program ends can leave
# its exit code at 0; this file still has it.
# usage: note_crashes.sh <wine>
set -euo pipefail
wine=$1
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
  /d 'C:\windows\system32\cmd.exe /c echo crashed %ld %ld>>C:\tarnly-crashes.log' /f >/dev/null 2>&1
