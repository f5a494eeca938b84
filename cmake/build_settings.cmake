# Build settings that the launcher compiles in.

include(${CMAKE_CURRENT_LIST_DIR}/signing_keys.cmake)

# The update service's public keys (see signing_keys.cmake). The default is the development key
# in keys/development-and-tests-only/, for tests and the demo.
set(QM_UPDATE_SIGNING_KEY "${QM_DEVELOPMENT_SIGNING_KEY}" CACHE STRING
    "Public keys the launcher trusts: one or more of 128 hex digits (X then Y), separated by ';' or ','")
option(QM_REQUIRE_RELEASE_KEY "Refuse to configure without a real signing key" OFF)

qm_signing_key_list("${QM_UPDATE_SIGNING_KEY}" "${QM_REQUIRE_RELEASE_KEY}" qm_trusted_keys)
list(LENGTH qm_trusted_keys QM_UPDATE_SIGNING_KEY_COUNT)
# One "{{0x12, 0x34, ...}}," line per key for the generated header.
set(QM_UPDATE_SIGNING_KEY_ROWS "")
foreach(qm_key IN LISTS qm_trusted_keys)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " qm_key_bytes "${qm_key}")
    string(APPEND QM_UPDATE_SIGNING_KEY_ROWS "    {{${qm_key_bytes}}},\n")
endforeach()

# The release build that this launcher is published in (the "build" of the launcher-manifest.json
# that carries it). Its own updates never go below it: a launcher manifest of a lower build is an
# earlier release, whatever the game's installed build. 0 (development builds) sets no floor.
set(QM_LAUNCHER_BUILD "0" CACHE STRING "Release build this launcher is published in (0: none)")
if(NOT QM_LAUNCHER_BUILD MATCHES "^(0|[1-9][0-9]{0,8})$")
    message(FATAL_ERROR "QM_LAUNCHER_BUILD must be a whole number from 0 to 999999999")
endif()

# Hosts that the changelog's community links may point to.
set(QM_DISCORD_INVITE_HOST "discord.gg" CACHE STRING "Discord invite host allowed in changelog links")
set(QM_DISCORD_SITE_HOST "discord.com" CACHE STRING "Discord site host allowed in changelog links")
set(QM_INSTAGRAM_SITE_HOST "instagram.com" CACHE STRING "Instagram site host allowed in changelog links")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/launcher/build_settings.h @ONLY)
