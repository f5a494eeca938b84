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
add_custom_target(qm_assets ALL DEPENDS ${qm_asset_outputs})
