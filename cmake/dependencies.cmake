# Every dependency comes from an installed Debian package; nothing is downloaded here.
find_package(Threads REQUIRED)

if(QM_BUILD_TESTS)
    if(CMAKE_CROSSCOMPILING)
        # Debian ships GoogleTest as source for other targets; build it with this toolchain.
        set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    else()
        find_package(GTest REQUIRED)
    endif()
endif()

# The LZMA SDK from Debian's lzma-dev, compiled from the installed sources: the decoder for the
# launcher, the encoder for the release tool.
set(QM_LZMA_SDK_DIR /usr/include/lzma)
if(NOT EXISTS ${QM_LZMA_SDK_DIR}/LzmaDec.c)
    message(FATAL_ERROR "The LZMA SDK sources are missing; run scripts/setup (package lzma-dev).")
endif()
add_library(lzma_sdk_decoder STATIC ${QM_LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(lzma_sdk_decoder SYSTEM PUBLIC ${QM_LZMA_SDK_DIR})
target_compile_options(lzma_sdk_decoder PRIVATE -w)
add_library(lzma_sdk_encoder STATIC ${QM_LZMA_SDK_DIR}/LzmaEnc.c ${QM_LZMA_SDK_DIR}/LzFind.c)
target_include_directories(lzma_sdk_encoder SYSTEM PUBLIC ${QM_LZMA_SDK_DIR})
target_compile_definitions(lzma_sdk_encoder PUBLIC _7ZIP_ST)
# Optimised even in debug builds: unoptimised, compressing a channel takes many times longer.
target_compile_options(lzma_sdk_encoder PRIVATE -w -O2)

if(NOT WIN32)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# The window on Linux: Cairo and Pango draw (platform/canvas_cairo_posix.cpp), SDL2 carries the
# native window. Windows draws with GDI and GDI+ from the system instead.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QM_DRAWING REQUIRED IMPORTED_TARGET cairo pangocairo)
    pkg_check_modules(QM_SDL2 REQUIRED IMPORTED_TARGET sdl2)
endif()

# libcurl: Debian's on Linux; on Windows the static Schannel build that scripts/setup caches.
if(WIN32)
    set(QM_MINGW_CURL_DIR /var/cache/quillmere/mingw-curl/current CACHE PATH "libcurl built for mingw-w64")
    if(NOT EXISTS ${QM_MINGW_CURL_DIR}/lib/libcurl.a)
        message(FATAL_ERROR "No libcurl for mingw-w64 in ${QM_MINGW_CURL_DIR}; run scripts/setup.")
    endif()
    # Its gzip decoding needs zlib, linked statically like libcurl itself (a libcurl built
    # without it takes nothing from the archive).
    set(QM_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "static zlib for mingw-w64")
    if(NOT EXISTS ${QM_MINGW_ZLIB})
        message(FATAL_ERROR "No static zlib for mingw-w64 at ${QM_MINGW_ZLIB}; run scripts/setup.")
    endif()
    add_library(CURL::libcurl STATIC IMPORTED)
    set_target_properties(CURL::libcurl PROPERTIES
        IMPORTED_LOCATION ${QM_MINGW_CURL_DIR}/lib/libcurl.a
        INTERFACE_INCLUDE_DIRECTORIES ${QM_MINGW_CURL_DIR}/include
        INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
        INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;normaliz;winmm;secur32;${QM_MINGW_ZLIB}")
else()
    find_package(CURL REQUIRED)
endif()

# cpp-httplib for test and development servers: Debian's library on Linux; on Windows the
# header-only form from Debian's source package, cached by scripts/setup.
if(WIN32)
    add_library(qm_httplib INTERFACE)
    target_include_directories(qm_httplib SYSTEM INTERFACE /var/cache/quillmere/mingw-httplib/current)
    target_link_libraries(qm_httplib INTERFACE ws2_32 crypt32)
else()
    # Debian built the library with TLS and compression support; users must see the same
    # class layouts, so take its compile flags from pkg-config.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QM_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(qm_httplib INTERFACE)
    target_link_libraries(qm_httplib INTERFACE PkgConfig::QM_CPP_HTTPLIB Threads::Threads)
endif()

# libzstd: Debian's on Linux; on Windows the static build that scripts/setup caches. The launcher
# decodes Zstandard copies and patches with it, the release tool and the tests make them.
if(WIN32)
    set(QM_MINGW_ZSTD_DIR /var/cache/quillmere/mingw-zstd/current CACHE PATH "libzstd built for mingw-w64")
    if(NOT EXISTS ${QM_MINGW_ZSTD_DIR}/lib/libzstd.a)
        message(FATAL_ERROR "No libzstd for mingw-w64 in ${QM_MINGW_ZSTD_DIR}; run scripts/setup.")
    endif()
    add_library(qm_zstd STATIC IMPORTED)
    set_target_properties(qm_zstd PROPERTIES
        IMPORTED_LOCATION ${QM_MINGW_ZSTD_DIR}/lib/libzstd.a
        INTERFACE_INCLUDE_DIRECTORIES ${QM_MINGW_ZSTD_DIR}/include)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QM_ZSTD REQUIRED IMPORTED_TARGET libzstd)
    add_library(qm_zstd INTERFACE)
    target_link_libraries(qm_zstd INTERFACE PkgConfig::QM_ZSTD)
endif()
