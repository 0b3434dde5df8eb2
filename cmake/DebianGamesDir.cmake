# Run by CPack on the staged Debian package (CPACK_PRE_BUILD_SCRIPTS): Debian keeps the programs of the
# "games" section in /usr/games, not /usr/bin. From there the program finds /usr/share/quillmoor/ by the
# same rule (../share/quillmoor/ beside its folder).
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/quillmoor")
    message(FATAL_ERROR "${root}/bin/quillmoor is missing from the staged package")
endif()
file(MAKE_DIRECTORY "${root}/games")
file(RENAME "${root}/bin/quillmoor" "${root}/games/quillmoor")
file(GLOB left "${root}/bin/*")
if(NOT left)
    file(REMOVE_RECURSE "${root}/bin")
endif()
