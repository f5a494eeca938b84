# Build settings that the launcher compiles in.

# The update service's public signing key: 128 hex digits, X then Y of the P-256 point. The
# default is the development key in keys/development-and-tests-only/, for tests and the demo.
set(QM_DEVELOPMENT_SIGNING_KEY "d18d0adb393523799c44a655f30ff336669515467a696791ad641ec418d62c29b5b342127a9749a39b3b7bb06e4d6eb98a06bc07664a9703109340de94bae95a")
set(QM_UPDATE_SIGNING_KEY "${QM_DEVELOPMENT_SIGNING_KEY}" CACHE STRING
    "Public key of the update service (128 hex digits, X then Y)")
option(QM_REQUIRE_RELEASE_KEY "Refuse to configure without a real signing key" OFF)

if(NOT QM_UPDATE_SIGNING_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "QM_UPDATE_SIGNING_KEY must be 128 hexadecimal digits")
endif()
string(LENGTH "${QM_UPDATE_SIGNING_KEY}" qm_key_length)
if(NOT qm_key_length EQUAL 128)
    message(FATAL_ERROR "QM_UPDATE_SIGNING_KEY must be 128 hexadecimal digits, not ${qm_key_length}")
endif()
string(TOLOWER "${QM_UPDATE_SIGNING_KEY}" QM_UPDATE_SIGNING_KEY_LOWER)
if(QM_REQUIRE_RELEASE_KEY AND QM_UPDATE_SIGNING_KEY_LOWER STREQUAL QM_DEVELOPMENT_SIGNING_KEY)
    message(FATAL_ERROR "A release build needs the update service's own key: "
                        "-DQM_UPDATE_SIGNING_KEY=<128 hex digits>. The development key is for tests only.")
endif()

# "0x12, 0x34, ..." for the generated header.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " QM_UPDATE_SIGNING_KEY_BYTES "${QM_UPDATE_SIGNING_KEY_LOWER}")

# Hosts that the changelog's community links may point to.
set(QM_DISCORD_INVITE_HOST "discord.gg" CACHE STRING "Discord invite host allowed in changelog links")
set(QM_DISCORD_SITE_HOST "discord.com" CACHE STRING "Discord site host allowed in changelog links")
set(QM_INSTAGRAM_SITE_HOST "instagram.com" CACHE STRING "Instagram site host allowed in changelog links")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/launcher/build_settings.h @ONLY)
