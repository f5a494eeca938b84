# The update service's public keys that the launcher trusts: one or more keys of 128 hex digits
# (X then Y of the P-256 point), separated by semicolons, commas or blanks. A manifest verifies
# when any of them verifies it, so a service moves to a new key by first shipping a launcher that
# trusts the old and the new key, then signing with the new one.
#
# Also a script, so that the rules can be checked without configuring a build:
#   cmake -DQM_UPDATE_SIGNING_KEY=<keys> [-DQM_REQUIRE_RELEASE_KEY=ON] -P cmake/signing_keys.cmake

# The public half of keys/development-and-tests-only/update-signing-key.pem.
set(QM_DEVELOPMENT_SIGNING_KEY "d18d0adb393523799c44a655f30ff336669515467a696791ad641ec418d62c29b5b342127a9749a39b3b7bb06e4d6eb98a06bc07664a9703109340de94bae95a")

# Sets <out> to the keys in lower case, each once, in the order given. Stops the configure on a
# malformed key, on an empty list, and, when <require_release> is true, on the development key.
function(qm_signing_key_list keys require_release out)
    string(REGEX REPLACE "[,; \t\r\n]+" ";" keys "${keys}")
    list(FILTER keys EXCLUDE REGEX "^$")
    if(NOT keys)
        message(FATAL_ERROR "QM_UPDATE_SIGNING_KEY must name at least one key of 128 hexadecimal digits")
    endif()
    set(result "")
    foreach(key IN LISTS keys)
        string(LENGTH "${key}" length)
        if(NOT key MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 128)
            message(FATAL_ERROR "QM_UPDATE_SIGNING_KEY: every key must be 128 hexadecimal digits, "
                                "not \"${key}\" (${length} characters)")
        endif()
        string(TOLOWER "${key}" key)
        if(require_release AND key STREQUAL QM_DEVELOPMENT_SIGNING_KEY)
            message(FATAL_ERROR "The development key is for tests only. A release build trusts "
                                "only the update service's own keys: "
                                "-DQM_UPDATE_SIGNING_KEY=<128 hex digits>[;<128 hex digits>...]")
        endif()
        list(APPEND result "${key}")
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    qm_signing_key_list("${QM_UPDATE_SIGNING_KEY}" "${QM_REQUIRE_RELEASE_KEY}" qm_keys)
    list(LENGTH qm_keys qm_key_count)
    message(STATUS "${qm_key_count} trusted key(s)")
endif()
