# Windows resources (icon, version information, manifest), compiled by windres.
if(WIN32)
    enable_language(RC)
endif()

set(QM_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
set(QM_RESOURCE_FILES
    ${QM_RESOURCE_DIR}/quillmere.ico
    ${QM_RESOURCE_DIR}/quillmere.manifest
    ${QM_RESOURCE_DIR}/version_info.h)

# Attaches a resource script to a Windows program; windres finds the icon and the manifest in
# resources/, and the object is rebuilt when one of them changes.
function(qm_add_resources target rc_file)
    target_sources(${target} PRIVATE ${rc_file})
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS "${QM_RESOURCE_FILES}")
    target_include_directories(${target} PRIVATE ${QM_RESOURCE_DIR})
endfunction()

# The window's images, copied beside the programs (bin/assets/) where the launcher looks for
# them in a build tree. resources/assets/make_assets.py draws them.
file(GLOB QM_ASSET_FILES CONFIGURE_DEPENDS ${QM_RESOURCE_DIR}/assets/*.png)
set(qm_asset_outputs "")
foreach(asset IN LISTS QM_ASSET_FILES)
    get_filename_component(asset_name ${asset} NAME)
    set(asset_output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets/${asset_name})
    add_custom_command(OUTPUT ${asset_output}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${asset} ${asset_output}
        DEPENDS ${asset}
        COMMENT "Copying ${asset_name} beside the programs")
    list(APPEND qm_asset_outputs ${asset_output})
endforeach()

# The application icon as the PNG files of a Linux icon theme (the desktop entry's icon) and,
# beside the programs, as the window's own icon (X11 takes it from the window). make_icon.py
# draws them at build time from the same geometry as quillmere.ico.
if(NOT WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(QM_ICON_THEME_DIR ${CMAKE_BINARY_DIR}/icons)
    set(QM_ICON_SIZES 32 48 64 128 256)
    set(qm_icon_files "")
    foreach(size IN LISTS QM_ICON_SIZES)
        list(APPEND qm_icon_files ${QM_ICON_THEME_DIR}/hicolor/${size}x${size}/apps/quillmere.png)
    endforeach()
    add_custom_command(OUTPUT ${qm_icon_files}
        COMMAND Python3::Interpreter ${QM_RESOURCE_DIR}/make_icon.py --hicolor ${QM_ICON_THEME_DIR}
        DEPENDS ${QM_RESOURCE_DIR}/make_icon.py
        COMMENT "Drawing the icon theme's PNG files"
        VERBATIM)
    set(qm_window_icon_source ${QM_ICON_THEME_DIR}/hicolor/128x128/apps/quillmere.png)
    set(qm_window_icon ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets/quillmere.png)
    add_custom_command(OUTPUT ${qm_window_icon}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qm_window_icon_source} ${qm_window_icon}
        DEPENDS ${qm_window_icon_source}
        COMMENT "Copying the window's icon beside the programs")
    list(APPEND qm_asset_outputs ${qm_icon_files} ${qm_window_icon})
endif()
# The names of the files in bin/assets/, which the packages install beside the programs.
set(QM_ASSET_NAMES "")
foreach(asset IN LISTS qm_asset_outputs)
    get_filename_component(asset_folder ${asset} DIRECTORY)
    if(asset_folder STREQUAL "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets")
        get_filename_component(asset_name ${asset} NAME)
        list(APPEND QM_ASSET_NAMES ${asset_name})
    endif()
endforeach()
add_custom_target(qm_assets ALL DEPENDS ${qm_asset_outputs})
