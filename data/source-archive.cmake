# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): the
# corresponding source of both packages, beside them, for whoever passes them
# on (the AGPL asks it, as MuPDF's licence does). It holds this tree as
# committed, with the changes to its files not yet committed, and MUPDF-SOURCE,
# which names the MuPDF linked into xps2img as the source package Debian keeps.
set(archive ${CPACK_PACKAGE_DIRECTORY}/${CPACK_LUMENFOLD_SOURCE_ARCHIVE})
set(prefix ${CPACK_LUMENFOLD_SOURCE_PREFIX})
set(source ${CPACK_LUMENFOLD_SOURCE_TREE})

string(REGEX REPLACE "^([^ ]+) \\(= (.*)\\)$" "\\1=\\2" mupdf_version "${CPACK_XPS2IMG_MUPDF_SOURCE}")
set(note ${CPACK_TOPLEVEL_DIRECTORY}/MUPDF-SOURCE)
file(WRITE ${note}
    "xps2img links MuPDF statically, with the fonts built into it, from Debian's\n"
    "libmupdf-dev. Their corresponding source is Debian's source package\n"
    "${CPACK_XPS2IMG_MUPDF_SOURCE}, and the packages that xps2img's Built-Using field\n"
    "names, which Debian keeps in its archive and its snapshot archive:\n"
    "\n"
    "    apt-get source ${mupdf_version}\n")

execute_process(COMMAND git -C ${source} rev-parse --is-inside-work-tree
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE not_git)
if(NOT not_git)
    # A commit of the work tree as it is, or HEAD when nothing is changed.
    execute_process(COMMAND git -C ${source} stash create
        OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT tree)
        set(tree HEAD)
    endif()
    execute_process(COMMAND git -C ${source} archive --format=tar.gz --prefix=${prefix}/
                            --add-file=${note} -o ${archive} ${tree}
        COMMAND_ERROR_IS_FATAL ANY)
else()
    # Built from an unpacked source archive: that tree, without its builds.
    execute_process(COMMAND tar -czf ${archive} --exclude=./build --sort=name
                            "--transform=s|^\\./|${prefix}/|" "--transform=s|^MUPDF-SOURCE|${prefix}/MUPDF-SOURCE|"
                            -C ${source} . -C ${CPACK_TOPLEVEL_DIRECTORY} MUPDF-SOURCE
        COMMAND_ERROR_IS_FATAL ANY)
endif()
message(STATUS "source archive: ${archive}")
