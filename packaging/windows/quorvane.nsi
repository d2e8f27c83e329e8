; The Windows installer of Quorvane, one script for both architectures.
; scripts/windows.sh runs:
;   makensis -INPUTCHARSET UTF8 -DARCH=x64|i686 -DVERSION=0.1.0 -DHOME_PAGE=https://... \
;            -DSTAGE=<folder of the programs and texts> -DOUTFILE=<installer> quorvane.nsi
; Per user by default, without administrator rights; /AllUsers installs for
; every user (Program Files, HKLM), /CurrentUser for this one, /S silently,
; /D=FOLDER (last, unquoted) elsewhere.

Unicode true
!if "${ARCH}" == "x64"
  Target amd64-unicode
!else if "${ARCH}" == "i686"
  Target x86-unicode
!else
  !error "ARCH is x64 or i686"
!endif
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "Quorvane"
!define PUBLISHER "Talviro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
!define UNINSTALLER "uninstall.exe"
!define USER_ENVIRONMENT "Environment"
!define SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; Where a verb is offered for a type without becoming the type's program.
!define VERB_TYPES "Software\Classes\SystemFileAssociations"
!define APPLICATION_KEY "Software\Classes\Applications\quorvane.exe"
!define RECODE_VERB "QuorvaneRecode"
!define OPEN_VERB "QuorvaneOpen"
; Explorer's menu items, in Russian as the program's own texts are.
!define RECODE_TEXT "Перекодировать в UTF-8"
!define OPEN_TEXT "Открыть в Quorvane"
; The longest text an NSIS variable holds, its ending zero included (makensis -HDRINFO).
!define MAX_TEXT ${NSIS_MAX_STRLEN}

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; An upgrade goes into the folder of the install it replaces.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "$(AllUsersNotPossible)"
!if "${ARCH}" == "x64"
  !define MULTIUSER_USE_PROGRAMFILES64
!endif
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include x64.nsh

; makensis works in this script's folder.
!define MUI_ICON "../../resources/mainicon.ico"
!define MUI_UNICON "${MUI_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvane.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The user's own language when it is one of these, else the first.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString AllUsersNotPossible ${LANG_RUSSIAN} "Для установки для всех пользователей нужны права администратора."
LangString AllUsersNotPossible ${LANG_ENGLISH} "Installing for all users needs administrator rights."
LangString Needs64Bit ${LANG_RUSSIAN} "Эта версия Quorvane для 64-разрядной Windows. Для 32-разрядной возьмите установщик i686."
LangString Needs64Bit ${LANG_ENGLISH} "This Quorvane is for 64-bit Windows. On 32-bit Windows, use the i686 installer."
LangString PathTooLong ${LANG_RUSSIAN} "Переменная PATH длиннее, чем установщик может прочесть целиком, и осталась как была. Чтобы запускать quorvane-cli из любой папки, добавьте в PATH папку $INSTDIR сами."
LangString PathTooLong ${LANG_ENGLISH} "PATH is longer than the installer can read whole and was left as it was. To run quorvane-cli from any folder, add $INSTDIR to PATH yourself."
LangString PathUnreadable ${LANG_RUSSIAN} "Переменную PATH прочесть не удалось, она осталась как была."
LangString PathUnreadable ${LANG_ENGLISH} "PATH could not be read and was left as it was."
LangString PathLeft ${LANG_RUSSIAN} "Переменную PATH не удалось прочесть целиком, она осталась как была. Уберите из неё папку $R0 сами."
LangString PathLeft ${LANG_ENGLISH} "PATH could not be read whole and was left as it was. Remove $R0 from it yourself."
LangString PathAdded ${LANG_RUSSIAN} "Папка добавлена в PATH: $INSTDIR"
LangString PathAdded ${LANG_ENGLISH} "Folder added to PATH: $INSTDIR"
LangString PathHadIt ${LANG_RUSSIAN} "PATH уже содержит папку $INSTDIR"
LangString PathHadIt ${LANG_ENGLISH} "PATH already holds $INSTDIR"
LangString PathRemoved ${LANG_RUSSIAN} "Папка убрана из PATH: $INSTDIR"
LangString PathRemoved ${LANG_ENGLISH} "Folder removed from PATH: $INSTDIR"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка ${PRODUCT} (${ARCH})"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "© 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} setup (${ARCH})"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "© 2026 ${PUBLISHER}"

; The PATH of this install's mode: the user's, or for all users the system's.
Var EnvironmentKey

!macro SELECT_ENVIRONMENT
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $EnvironmentKey "${SYSTEM_ENVIRONMENT}"
  ${Else}
    StrCpy $EnvironmentKey "${USER_ENVIRONMENT}"
  ${EndIf}
!macroend

!macro SELECT_REGISTRY_VIEW
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
!macroend

Function .onInit
  !if "${ARCH}" == "x64"
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "$(Needs64Bit)" /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro SELECT_REGISTRY_VIEW
  ; MultiUser chooses the folder of the mode; a folder given with /D= wins.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro SELECT_REGISTRY_VIEW
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; The Path value of $EnvironmentKey, as the registry gives it: $1 its text
; (empty when missing), $2 its type (REG_SZ 1, REG_EXPAND_SZ 2; 0 when
; missing), $3 "ok", "missing", "long" (longer than a variable holds: never
; written back, since it was not read whole) or "unreadable".
!macro READ_PATH UN
Function ${UN}read_path
  StrCpy $1 ""
  StrCpy $2 0
  ; The predefined keys, 32-bit values sign-extended into handles.
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $4 -2147483646  ; HKEY_LOCAL_MACHINE
  ${Else}
    StrCpy $4 -2147483647  ; HKEY_CURRENT_USER
  ${EndIf}
  System::Call "advapi32::RegOpenKeyExW(p $4, w '$EnvironmentKey', i 0, i 0x20019, *p .r5) i .r0"
  ${If} $0 != 0
    StrCpy $3 "unreadable"
    Return
  ${EndIf}
  System::Call "advapi32::RegQueryValueExW(p r5, w 'Path', p 0, *i .r2, p 0, *i .r6) i .r0"
  System::Call "advapi32::RegCloseKey(p r5)"
  ; In bytes of UTF-16: ReadRegStr keeps MAX_TEXT - 1 units and its zero,
  ; and would cut a value without a zero of its own at that length.
  IntOp $7 ${MAX_TEXT} - 1
  IntOp $7 $7 * 2
  ${If} $0 == 2  ; ERROR_FILE_NOT_FOUND
    StrCpy $2 0
    StrCpy $3 "missing"
  ${ElseIf} $0 != 0
  ${OrIf} $2 < 1
  ${OrIf} $2 > 2
    StrCpy $3 "unreadable"
  ${ElseIf} $6 > $7
    StrCpy $3 "long"
  ${Else}
    ClearErrors
    ReadRegStr $1 SHCTX $EnvironmentKey "Path"
    ${If} ${Errors}
      StrCpy $3 "unreadable"
    ${Else}
      StrCpy $3 "ok"
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro READ_PATH ""
!insertmacro READ_PATH "un."

; Where ";$0;" stands in ";$1;" (case aside in install, exactly in uninstall):
; $9 its offset, -1 when it is not there. $8 the wrapped text.
!macro FIND_ENTRY UN COMPARE
Function ${UN}find_entry
  StrCpy $8 ";$1;"
  StrCpy $7 ";$0;"
  StrLen $6 $7
  StrLen $5 $8
  IntOp $5 $5 - $6
  StrCpy $9 0
  ${DoWhile} $9 <= $5
    StrCpy $4 $8 $6 $9
    ${COMPARE} $4 $7 0 +2
      Return
    IntOp $9 $9 + 1
  ${Loop}
  StrCpy $9 -1
FunctionEnd
!macroend
!insertmacro FIND_ENTRY "" StrCmp
!insertmacro FIND_ENTRY "un." StrCmpS

Function write_path
  ${If} $2 == 1
    WriteRegStr SHCTX $EnvironmentKey "Path" $1
  ${Else}
    WriteRegExpandStr SHCTX $EnvironmentKey "Path" $1
  ${EndIf}
FunctionEnd

Function un.write_path
  ${If} $1 == ""
    DeleteRegValue SHCTX $EnvironmentKey "Path"
  ${ElseIf} $2 == 1
    WriteRegStr SHCTX $EnvironmentKey "Path" $1
  ${Else}
    WriteRegExpandStr SHCTX $EnvironmentKey "Path" $1
  ${EndIf}
FunctionEnd

!macro ANNOUNCE_ENVIRONMENT
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; Appends the install folder to PATH unless it is there; the entry it added is
; kept in the uninstall key, so that uninstalling takes out exactly that one.
Function add_to_path
  !insertmacro SELECT_ENVIRONMENT
  Call read_path
  ${If} $3 == "long"
    DetailPrint "$(PathTooLong)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
    Return
  ${ElseIf} $3 == "unreadable"
    DetailPrint "$(PathUnreadable)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathUnreadable)" /SD IDOK
    Return
  ${EndIf}
  StrCpy $0 $INSTDIR
  Call find_entry
  ${If} $9 >= 0
    DetailPrint "$(PathHadIt)"
    Return
  ${EndIf}
  ; The new value, with its ";", must fit a variable as well.
  StrLen $5 $1
  StrLen $6 $0
  IntOp $5 $5 + $6
  IntOp $5 $5 + 1
  IntOp $6 ${MAX_TEXT} - 1
  ${If} $5 > $6
    DetailPrint "$(PathTooLong)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathTooLong)" /SD IDOK
    Return
  ${EndIf}
  ${If} $3 == "missing"
    StrCpy $2 2  ; as Windows makes it
  ${EndIf}
  ${If} $1 == ""
    StrCpy $1 $0
  ${Else}
    StrCpy $1 "$1;$0"
  ${EndIf}
  Call write_path
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "PathEntry" $0
  DetailPrint "$(PathAdded)"
  !insertmacro ANNOUNCE_ENVIRONMENT
FunctionEnd

Function un.remove_from_path
  !insertmacro SELECT_ENVIRONMENT
  ClearErrors
  ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "PathEntry"
  ${If} ${Errors}
  ${OrIf} $R0 == ""
    Return
  ${EndIf}
  Call un.read_path
  ${If} $3 != "ok"
    DetailPrint "$(PathLeft)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathLeft)" /SD IDOK
    Return
  ${EndIf}
  StrCpy $0 $R0
  Call un.find_entry
  ${If} $9 < 0
    Return
  ${EndIf}
  ; ";before;" + ";entry;" + "after;" becomes ";before;after;", then unwrapped.
  StrCpy $4 $8 $9
  StrLen $6 $7
  IntOp $6 $6 + $9
  StrCpy $5 $8 "" $6
  StrCpy $1 "$4;$5"
  StrCpy $1 $1 "" 1
  StrCpy $1 $1 -1
  Call un.write_path
  DetailPrint "$(PathRemoved)"
  !insertmacro ANNOUNCE_ENVIRONMENT
FunctionEnd

!macro ADD_VERBS TYPE
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${RECODE_VERB}" "" "${RECODE_TEXT}"
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${RECODE_VERB}" "Icon" "$INSTDIR\quorvane-recode.exe,0"
  ; One selection goes to one instance after another; quorvane-recode gathers them.
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${RECODE_VERB}" "MultiSelectModel" "Player"
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${RECODE_VERB}\command" "" '"$INSTDIR\quorvane-recode.exe" "%1"'
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${OPEN_VERB}" "" "${OPEN_TEXT}"
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${OPEN_VERB}" "Icon" "$INSTDIR\quorvane.exe,0"
  WriteRegStr SHCTX "${VERB_TYPES}\${TYPE}\shell\${OPEN_VERB}\command" "" '"$INSTDIR\quorvane.exe" "%1"'
!macroend

!macro REMOVE_VERBS TYPE
  DeleteRegKey SHCTX "${VERB_TYPES}\${TYPE}\shell\${RECODE_VERB}"
  DeleteRegKey SHCTX "${VERB_TYPES}\${TYPE}\shell\${OPEN_VERB}"
  ; The keys above them only if nothing else lives there.
  DeleteRegKey /ifempty SHCTX "${VERB_TYPES}\${TYPE}\shell"
  DeleteRegKey /ifempty SHCTX "${VERB_TYPES}\${TYPE}"
!macroend

Section "Quorvane"
  SetOutPath $INSTDIR
  File "${STAGE}/quorvane.exe"
  File "${STAGE}/quorvane-cli.exe"
  File "${STAGE}/quorvane-recode.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvane.exe" "" "$INSTDIR\quorvane.exe" 0

  !insertmacro ADD_VERBS ".sma"
  !insertmacro ADD_VERBS ".inc"
  WriteRegStr SHCTX "${APPLICATION_KEY}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr SHCTX "${APPLICATION_KEY}\DefaultIcon" "" "$INSTDIR\quorvane.exe,0"
  WriteRegStr SHCTX "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\quorvane.exe" "%1"'
  WriteRegStr SHCTX "${APPLICATION_KEY}\SupportedTypes" ".sma" ""
  WriteRegStr SHCTX "${APPLICATION_KEY}\SupportedTypes" ".inc" ""

  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $0 "/AllUsers"
  ${Else}
    StrCpy $0 "/CurrentUser"
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvane.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${HOME_PAGE}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" $0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" $0 /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $1

  Call add_to_path
SectionEnd

Section "Uninstall"
  Call un.remove_from_path
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro REMOVE_VERBS ".sma"
  !insertmacro REMOVE_VERBS ".inc"
  DeleteRegKey SHCTX "${APPLICATION_KEY}"
  Delete "$INSTDIR\quorvane.exe"
  Delete "$INSTDIR\quorvane-cli.exe"
  Delete "$INSTDIR\quorvane-recode.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only if the user left nothing of theirs in it.
  RMDir "$INSTDIR"
  ; Last, so that its absence says the uninstaller has finished.
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
