# Run by CPack between installing each package's files into its staging folder
# and packing them (CPACK_PRE_BUILD_SCRIPTS): what a Debian package has beyond
# `cmake --install`.

# Binaries stripped as dh_strip strips them: no symbols, and none of the
# compilers' .comment notes (lintian: binary-has-unneeded-section).
file(GLOB binaries "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
list(FILTER binaries EXCLUDE REGEX "\\.sh$")
if(NOT binaries)
    message(FATAL_ERROR "no binaries below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${binary}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Two runs of letters in the fonts MuPDF builds into xps2img (the OpenType
# tables "loca" and "morx" and their neighbours) read to lintian as misspelt
# words.
set(overrides "${CPACK_TEMPORARY_DIRECTORY}/xps2img/usr/share/lintian/overrides/xps2img")
file(WRITE ${overrides}
    "# Font data of MuPDF's built-in fonts, not text.\n"
    "xps2img: spelling-error-in-binary locaE locate [usr/bin/xps2img]\n"
    "xps2img: spelling-error-in-binary moR more [usr/bin/xps2img]\n")
file(CHMOD ${overrides} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
