# Compiler flags and the choice of platform backend (files named *_posix.cpp or *_win32.cpp).
if(WIN32)
    set(QM_PLATFORM_SUFFIX win32)
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
    # A self-contained .exe: no libstdc++/libgcc/winpthread DLLs to ship or find under Wine.
    add_link_options(-static -static-libgcc -static-libstdc++)
else()
    set(QM_PLATFORM_SUFFIX posix)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endif()

# The fuzz build: every library is instrumented for libFuzzer's coverage feedback and checked by
# AddressSanitizer and UBSan; only the fuzzer programs (fuzz/) link libFuzzer's own main.
if(QM_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz build needs clang (libFuzzer); use the preset \"fuzz\".")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Release programs are what players get: optimised (CMake's release flags) and without symbols.
add_link_options($<$<CONFIG:Release>:-s>)

if(QM_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Collects the portable sources of a folder plus the backend files of this platform.
function(qm_collect_sources out_var dir)
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    set(result "")
    foreach(f IN LISTS all)
        get_filename_component(stem ${f} NAME_WE)
        if(stem MATCHES "_(posix|win32)$")
            if(stem MATCHES "_${QM_PLATFORM_SUFFIX}$")
                list(APPEND result ${f})
            endif()
        else()
            list(APPEND result ${f})
        endif()
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()
