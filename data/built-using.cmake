# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): adds
# Built-Using to the xps2img package's control file, a field CPack does not
# know. The package is unpacked as it is and built again with the field.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    if(NOT name MATCHES "^xps2img_")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/built-using)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\n+$" "\n" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}Built-Using: ${CPACK_XPS2IMG_BUILT_USING}\n")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
