; The Windows setup of the Quillmere Launcher, QuillmereSetup-<version>.exe: a per-user install
; that needs no administrator, so that the launcher can later replace its own programs. Silent
; with /S, another folder with /D=<folder>; installing over an earlier install upgrades it in
; place. Its uninstaller refuses while the launcher or the game runs and keeps the player's files.
;
; Made by the build's windows-setup target (packaging/CMakeLists.txt), which defines:
;   QM_VERSION, QM_FILE_VERSION, QM_PUBLISHER   version texts and the publisher
;   QM_BIN                                      the folder of the built (signed) programs
;   QM_SETTINGS                                 the launcher.json to install
;   QM_ASSETS_NSH                               the asset lists (QM_INSTALL_ASSETS, QM_REMOVE_ASSETS)
;   QM_ICON                                     the application icon (.ico)
;   QM_SIGN                                     the command that signs a file in place
;   QM_COMPRESSOR                               lzma for releases, zlib for quicker test builds
;   QM_OUT                                      the setup file to write

Unicode true
Target amd64-unicode
SetCompressor /SOLID ${QM_COMPRESSOR}
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Quillmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere"
!define UNINSTALLER "uninstall.exe"
!define LAUNCHER "QuillmereLauncher.exe"
; The launcher, and the headless front-end, hold this mutex for as long as they run.
!define LAUNCHER_MUTEX "Local\QuillmereLauncher_Single"

Name "${PRODUCT}"
OutFile "${QM_OUT}"
InstallDir "$LOCALAPPDATA\Programs\Quillmere"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${QM_VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The setup and the uninstaller it writes carry the same signature as the programs.
!finalize '"${QM_SIGN}" "%1"'
!uninstfinalize '"${QM_SIGN}" "%1"'

VIProductVersion "${QM_FILE_VERSION}"
VIFileVersion "${QM_FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${QM_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${QM_FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QM_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${QM_PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "${QM_ASSETS_NSH}"

!define MUI_ICON "${QM_ICON}"
!define MUI_UNICON "${QM_ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER}"
!define MUI_FINISHPAGE_RUN_TEXT "Launch Quillmere"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Waits, with the player's help, until no launcher runs: its programs cannot be replaced or
; removed while it does. A silent run gives up at once (exit status 2).
!macro WAIT_FOR_LAUNCHER_TO_CLOSE un
Function ${un}waitForLauncherToClose
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${LAUNCHER_MUTEX}") p .r0'
        ${If} $0 = 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        DetailPrint "The Quillmere Launcher is running."
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "The Quillmere Launcher is running. Close it, then choose Retry." \
            /SD IDCANCEL IDRETRY retry
        Abort "The Quillmere Launcher is running. Nothing was changed."
        retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER_TO_CLOSE ""
!insertmacro WAIT_FOR_LAUNCHER_TO_CLOSE "un."

Section "Quillmere Launcher" SecLauncher
    SectionIn RO
    Call waitForLauncherToClose

    SetOutPath "$INSTDIR"
    File "${QM_BIN}/${LAUNCHER}"
    File "${QM_BIN}/QuillmereUpdater.exe"
    File "${QM_BIN}/quillmere-update.exe"
    ; The publisher's settings; an upgrade brings them up to date as well.
    File "/oname=launcher.json" "${QM_SETTINGS}"
    SetOutPath "$INSTDIR\assets"
    !insertmacro QM_INSTALL_ASSETS
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QM_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${QM_PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    ; Plain, the uninstaller copies itself away, hands over to the copy and ends with 0 at once,
    ; whatever the copy then does. Scripts and software managers run the silent command and read
    ; its exit status, so that one runs in place ("_?=", last and unquoted) and ends with the real
    ; result. The interactive command keeps the hand-over, which lets it remove itself.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ; In KiB; the game the launcher installs later counts too, from the next upgrade on.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
    CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
SectionEnd

; An upgrade without the desktop shortcut takes away the one an earlier install made.
Section "-Desktop shortcut left out"
    ${IfNot} ${SectionIsSelected} ${SecDesktop}
        Delete "$DESKTOP\${PRODUCT}.lnk"
    ${EndIf}
SectionEnd

; Run in place (the silent command), the uninstaller cannot delete its own program while it runs,
; nor move it. A copy of it in the temporary folder, where a handed-over uninstaller would have
; run from, waits for this one to end and then removes the program and the folder, if empty.
!define REMOVER_OPTION "/removeUninstaller"
Function un.removeUninstaller
    Delete "$INSTDIR\${UNINSTALLER}"
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        GetTempFileName $0
        Delete "$0"
        StrCpy $0 "$0.exe"
        CopyFiles /SILENT "$EXEPATH" "$0"
        Exec '"$0" ${REMOVER_OPTION} _?=$INSTDIR'
    ${EndIf}
FunctionEnd

; The remover: tries for up to a minute, then gives up and leaves the program.
Function un.onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "${REMOVER_OPTION}" $R1
    ${If} ${Errors}
        Return
    ${EndIf}
    StrCpy $R2 0
    ${Do}
        Delete "$INSTDIR\${UNINSTALLER}"
        ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ${OrIf} $R2 >= 600
            ${Break}
        ${EndIf}
        IntOp $R2 $R2 + 1
        Sleep 100
    ${Loop}
    RMDir "$INSTDIR"
    Quit
FunctionEnd

; $0 = 1 when the folder holds anything but the uninstaller (which goes once it has ended).
Function un.folderKeepsFiles
    StrCpy $0 0
    FindFirst $1 $2 "$INSTDIR\*.*"
    ${DoWhile} $2 != ""
        ${If} $2 != "."
        ${AndIf} $2 != ".."
        ${AndIf} $2 != "${UNINSTALLER}"
            StrCpy $0 1
            ${Break}
        ${EndIf}
        FindNext $1 $2
    ${Loop}
    FindClose $1
FunctionEnd

Section "Uninstall"
    Call un.waitForLauncherToClose

    ; The front-end knows which files the game's updates placed (the installed manifest) and
    ; whether the game runs; it removes those files and the launcher's state and log, and
    ; nothing else.
    DetailPrint "Removing the game files..."
    nsExec::ExecToStack '"$INSTDIR\quillmere-update.exe" remove-game --dir "$INSTDIR"'
    Pop $0
    Pop $1
    DetailPrint "$1"
    ${If} $0 == 7
    ${OrIf} $0 == 3
        MessageBox MB_OK|MB_ICONEXCLAMATION \
            "Quillmere or its launcher is running. Close it, then uninstall again.$\n$\n$1" /SD IDOK
        Abort "Quillmere is running. Nothing was removed."
    ${ElseIf} $0 == "error"
        MessageBox MB_OK|MB_ICONEXCLAMATION \
            "The game files could not be told apart from your own files, so they stay in $INSTDIR." \
            /SD IDOK
    ${ElseIf} $0 != 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "Some game files stay in $INSTDIR:$\n$\n$1" /SD IDOK
    ${EndIf}

    Delete "$INSTDIR\${LAUNCHER}"
    Delete "$INSTDIR\QuillmereUpdater.exe"
    Delete "$INSTDIR\quillmere-update.exe"
    Delete "$INSTDIR\launcher.json"
    !insertmacro QM_REMOVE_ASSETS
    RMDir "$INSTDIR\assets"
    Call un.removeUninstaller
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$DESKTOP\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    RMDir "$INSTDIR"
    Call un.folderKeepsFiles
    ${If} $0 = 1
        DetailPrint "Your own files stay in $INSTDIR."
        MessageBox MB_OK|MB_ICONINFORMATION \
            "Quillmere was removed. Files that were not part of the game, such as your settings and screenshots, were kept in $INSTDIR." \
            /SD IDOK
    ${EndIf}
SectionEnd
