# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): adds
# Built-Using to the xps2img package's control file, a field CPack does not
# know. The package is unpacked as it is and built again with the field.
#
# It names MuPDF's source, and of the packages whose files Debian built into
# libmupdf.a (its own Built-Using) those that the linker kept in xps2img: the
# fonts, each of which MuPDF embeds under resources/fonts/<folder>/. The
# binary in the package is stripped, so the symbols are read from the one the
# build linked.
set(font_folders
    "fonts-android=droid" "fonts-noto=noto" "fonts-noto-cjk=han"
    "fonts-sil-charis=sil" "fonts-urw-base35=urw")
# Packages that libmupdf.a names but whose files it does not hold (its symbols
# show only the five font folders above).
set(not_in_the_library "texlive-extra")

execute_process(COMMAND nm --defined-only ${CPACK_XPS2IMG_LINKED}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
set(built_using "${CPACK_XPS2IMG_MUPDF_SOURCE}")
string(REPLACE ", " ";" entries "${CPACK_XPS2IMG_MUPDF_BUILT_USING}")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE " .*" "" package "${entry}")
    if(package IN_LIST not_in_the_library)
        continue()
    endif()
    set(folder "")
    foreach(pair IN LISTS font_folders)
        if(pair MATCHES "^${package}=(.*)$")
            set(folder "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT folder)
        message(FATAL_ERROR "libmupdf-dev was built using ${package}, which built-using.cmake "
            "does not know: find whether xps2img holds any of it, and add it to a list there")
    endif()
    if(symbols MATCHES "_binary_resources_fonts_${folder}_")
        string(APPEND built_using ", ${entry}")
    endif()
endforeach()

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
    file(WRITE ${tree}/DEBIAN/control "${control}Built-Using: ${built_using}\n")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
