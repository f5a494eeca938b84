# Authenticode signatures of the Windows programs and of the setup, made with osslsigncode.
#
# QM_CODESIGN_CERTIFICATE and QM_CODESIGN_KEY name the publisher's certificate (PEM, with its
# chain) and private key (PEM; QM_CODESIGN_PASSWORD_FILE holds its passphrase when it has one).
# Left empty, the build makes a development certificate and key in its own folder
# (codesign/development-only-codesign.*): for tests and demos only, trusted by nobody, and
# refused by the release presets. QM_CODESIGN_TIMESTAMP_URL names an RFC 3161 time-stamp service
# so that signatures stay valid after the certificate expires; it needs the network while
# building, so it is empty by default.

set(QM_CODESIGN_CERTIFICATE "" CACHE FILEPATH "Code-signing certificate (PEM, with its chain)")
set(QM_CODESIGN_KEY "" CACHE FILEPATH "Private key of the code-signing certificate (PEM)")
set(QM_CODESIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the passphrase of QM_CODESIGN_KEY (optional)")
set(QM_CODESIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp service for the signatures (optional)")

# Signs the program right after each link, so that the program in bin/ is the one the setup
# installs and a channel publishes as the launcher's own.
function(qm_sign_program target)
    if(WIN32)
        add_dependencies(${target} qm_codesign_certificate)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${QM_SIGN_PROGRAM} $<TARGET_FILE:${target}>
            VERBATIM)
        # A new certificate or key signs every program again.
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QM_SIGN_PROGRAM})
    endif()
endfunction()

if(NOT WIN32)
    return()
endif()

find_program(QM_OSSLSIGNCODE osslsigncode)
find_program(QM_OPENSSL openssl)
if(NOT QM_OSSLSIGNCODE OR NOT QM_OPENSSL)
    message(FATAL_ERROR "Signing the Windows programs needs osslsigncode and openssl (scripts/setup installs them)")
endif()

set(QM_DEVELOPMENT_CODESIGN_SUBJECT "/CN=Quillmere Development Code Signing - not for release")
if(QM_REQUIRE_RELEASE_KEY)
    if(NOT QM_CODESIGN_CERTIFICATE OR NOT QM_CODESIGN_KEY)
        message(FATAL_ERROR "A release build signs with the publisher's code-signing certificate: "
                            "-DQM_CODESIGN_CERTIFICATE=<cert.pem> -DQM_CODESIGN_KEY=<key.pem>. "
                            "The development certificate is for tests only.")
    endif()
endif()

if(QM_CODESIGN_CERTIFICATE OR QM_CODESIGN_KEY)
    foreach(file IN ITEMS QM_CODESIGN_CERTIFICATE QM_CODESIGN_KEY)
        if(NOT ${file} OR NOT EXISTS "${${file}}")
            message(FATAL_ERROR "${file}: the file \"${${file}}\" does not exist (both the certificate and the key are needed)")
        endif()
    endforeach()
    execute_process(COMMAND ${QM_OPENSSL} x509 -noout -subject -in ${QM_CODESIGN_CERTIFICATE}
                    OUTPUT_VARIABLE qm_codesign_subject RESULT_VARIABLE qm_codesign_status)
    if(NOT qm_codesign_status EQUAL 0)
        message(FATAL_ERROR "QM_CODESIGN_CERTIFICATE: ${QM_CODESIGN_CERTIFICATE} is not a PEM certificate")
    endif()
    if(QM_REQUIRE_RELEASE_KEY AND qm_codesign_subject MATCHES "Quillmere Development Code Signing")
        message(FATAL_ERROR "QM_CODESIGN_CERTIFICATE is the development certificate, which is for tests only")
    endif()
    set(qm_codesign_certificate ${QM_CODESIGN_CERTIFICATE})
    set(qm_codesign_key ${QM_CODESIGN_KEY})
    add_custom_target(qm_codesign_certificate)
else()
    # Made once per build folder: a self-signed certificate for code signing, valid ten years.
    set(qm_codesign_dir ${CMAKE_BINARY_DIR}/codesign)
    set(qm_codesign_certificate ${qm_codesign_dir}/development-only-codesign.crt)
    set(qm_codesign_key ${qm_codesign_dir}/development-only-codesign.key)
    add_custom_command(OUTPUT ${qm_codesign_certificate} ${qm_codesign_key}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${qm_codesign_dir}
        COMMAND ${QM_OPENSSL} req -x509 -newkey rsa:3072 -nodes -sha256 -days 3650
                -subj ${QM_DEVELOPMENT_CODESIGN_SUBJECT}
                -addext "keyUsage=critical,digitalSignature"
                -addext "extendedKeyUsage=codeSigning"
                -keyout ${qm_codesign_key} -out ${qm_codesign_certificate}
        COMMENT "Making the development code-signing certificate (tests only)"
        VERBATIM)
    add_custom_target(qm_codesign_certificate DEPENDS ${qm_codesign_certificate} ${qm_codesign_key})
endif()
set(QM_CODESIGN_CERTIFICATE_IN_USE ${qm_codesign_certificate})

# One command that signs a file in place with these settings; the POST_BUILD steps and the
# setup (for itself and its uninstaller) call it.
set(QM_SIGN_PROGRAM ${CMAKE_BINARY_DIR}/codesign/sign-windows-program)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/sign-windows-program.in ${QM_SIGN_PROGRAM}
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
