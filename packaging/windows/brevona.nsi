; The Windows installer: a per-user install without administrator rights. It puts the program
; into the user's programs folder, adds a Start-menu entry, offers "Open with Brevona" for the
; video types the engine reads (never taking over a type's default program) and lists itself
; among the installed programs; its uninstaller removes all of that again.
;
; makensis -DEXE=brevona.exe -DVERSION=1.0.0 -DPUBLISHER=... -DOUTFILE=... [-DURL=...]
;          [-DLICENCE=LICENSE] [-DCLI=brevona-cli.exe] [-DLOADER=WebView2Loader.dll]
;          [-DICON=brevona.ico] brevona.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef EXE | VERSION | PUBLISHER | OUTFILE
  !error "EXE, VERSION, PUBLISHER and OUTFILE must be defined"
!endif
!ifndef URL
  !define URL ""
!endif

!define PRODUCT "Brevona"
!define PROGID "Brevona.Video"
!define APPKEY "Software\Classes\Applications\brevona.exe"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevona"

Name "${PRODUCT}"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The types of the open-file dialog's "Videos" filter. ${Types} calls `macro` once per type.
!macro Types macro
  !insertmacro ${macro} ".mp4"
  !insertmacro ${macro} ".mov"
  !insertmacro ${macro} ".m4v"
  !insertmacro ${macro} ".avi"
  !insertmacro ${macro} ".mkv"
  !insertmacro ${macro} ".mts"
  !insertmacro ${macro} ".m2ts"
  !insertmacro ${macro} ".mpg"
  !insertmacro ${macro} ".mpeg"
  !insertmacro ${macro} ".wmv"
  !insertmacro ${macro} ".3gp"
  !insertmacro ${macro} ".webm"
  !insertmacro ${macro} ".mxf"
  !insertmacro ${macro} ".dv"
!macroend

; Offered in the type's "Open with" list; its default value, the default program, stays as it is.
!macro AddType ext
  WriteRegStr HKCU "${APPKEY}\SupportedTypes" "${ext}" ""
  WriteRegNone HKCU "Software\Classes\${ext}\OpenWithProgids" "${PROGID}"
!macroend

; Only our value goes; the keys go only when nothing else is left in them.
!macro RemoveType ext
  DeleteRegValue HKCU "Software\Classes\${ext}\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\${ext}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "Software\Classes\${ext}"
!macroend

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=brevona.exe" "${EXE}"
  !ifdef LICENCE
    File "/oname=LICENSE.txt" "${LICENCE}"
  !endif
  ; The console twin, for the terminal command in cmd.exe and PowerShell.
  !ifdef CLI
    File "/oname=brevona-cli.exe" "${CLI}"
  !endif
  ; The web view's loader from the WebView2 SDK, where the build was given one.
  !ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brevona.exe" "" "$INSTDIR\brevona.exe" 0

  ; "Open with": the program's own entry with the types it takes, and a file type of its own
  ; that each video type lists among the programs that open it.
  WriteRegStr HKCU "${APPKEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${APPKEY}\DefaultIcon" "" '"$INSTDIR\brevona.exe",0'
  WriteRegStr HKCU "${APPKEY}\shell\open\command" "" '"$INSTDIR\brevona.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Video"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "FriendlyTypeName" "Video"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\brevona.exe",0'
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\brevona.exe" "%1"'
  !insertmacro Types AddType

  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" '"$INSTDIR\brevona.exe",0'
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  !if "${URL}" != ""
    WriteRegStr HKCU "${UNINSTKEY}" "URLInfoAbout" "${URL}"
  !endif
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro Types RemoveType
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegKey HKCU "${APPKEY}"
  DeleteRegKey HKCU "${UNINSTKEY}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\brevona.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\brevona-cli.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: whatever else someone put into the folder stays, and so does the folder then.
  RMDir "$INSTDIR"
SectionEnd
