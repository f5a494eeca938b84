# Build settings of the packages that players install (the Windows setup and the Linux archive):
# the launcher.json they carry and, for Windows, the code-signing certificate (code_signing.cmake).
# A publisher sets them for their own service; the defaults suit tests and the demo.

# The update service the installed launcher asks. The default is a channel served on this
# computer by `quillmere-publish serve --port 8080`.
set(QM_DEVELOPMENT_UPDATE_BASE_URL "http://127.0.0.1:8080/")
set(QM_UPDATE_BASE_URL "${QM_DEVELOPMENT_UPDATE_BASE_URL}" CACHE STRING
    "Update service address written into the packages' launcher.json")
set(QM_UPDATE_CHANNEL "stable" CACHE STRING "Update channel written into the packages' launcher.json")
if(QM_REQUIRE_RELEASE_KEY)
    set(qm_default_profile "production")
else()
    set(qm_default_profile "development")
endif()
set(QM_LAUNCHER_PROFILE "${qm_default_profile}" CACHE STRING
    "Profile written into the packages' launcher.json (\"production\" shows no badge)")
set(QM_PUBLISHER "Quillmere" CACHE STRING "Publisher named by the Windows setup and Apps & features")
# The whole launcher.json, for a publisher who ships more settings (game-server targets, links,
# policy); @QM_UPDATE_BASE_URL@, @QM_UPDATE_CHANNEL@ and @QM_LAUNCHER_PROFILE@ are filled in.
set(QM_LAUNCHER_SETTINGS_TEMPLATE "${CMAKE_SOURCE_DIR}/packaging/launcher.json.in" CACHE FILEPATH
    "Template of the launcher.json that the packages install")

# The values land in a JSON text: no quotes, backslashes or control characters.
if(NOT QM_UPDATE_BASE_URL MATCHES "^https?://[^\"\\\\ \t\r\n]+$")
    message(FATAL_ERROR "QM_UPDATE_BASE_URL must be an http:// or https:// address, not \"${QM_UPDATE_BASE_URL}\"")
endif()
# The launcher's own rule for channel names.
if(NOT QM_UPDATE_CHANNEL MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "QM_UPDATE_CHANNEL may hold only letters, digits, '-' and '_'")
endif()
string(LENGTH "${QM_UPDATE_CHANNEL}" qm_channel_length)
if(qm_channel_length GREATER 32)
    message(FATAL_ERROR "QM_UPDATE_CHANNEL is longer than 32 characters")
endif()
if(QM_LAUNCHER_PROFILE MATCHES "[\"\\\\\t\r\n]")
    message(FATAL_ERROR "QM_LAUNCHER_PROFILE may not hold quotes, backslashes or control characters")
endif()
if(NOT EXISTS "${QM_LAUNCHER_SETTINGS_TEMPLATE}")
    message(FATAL_ERROR "QM_LAUNCHER_SETTINGS_TEMPLATE: ${QM_LAUNCHER_SETTINGS_TEMPLATE} does not exist")
endif()
# Players reach a real service over the internet: only https will do (the launcher itself allows
# plain http only to this computer and the LAN).
if(QM_REQUIRE_RELEASE_KEY AND NOT QM_UPDATE_BASE_URL MATCHES "^https://")
    message(FATAL_ERROR "A release build needs the update service's own address: "
                        "-DQM_UPDATE_BASE_URL=https://<host>/<path>/. The default is for tests only.")
endif()
