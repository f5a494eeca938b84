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
