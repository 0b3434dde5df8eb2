# The installed layout and the Debian package CPack makes of it (scripts/package builds it):
#   bin/quillmoor
#   share/quillmoor/launcher.pak, share/quillmoor/rulesets/*.pak (the program directory, found from bin/)
#   share/applications/quillmoor.desktop, share/icons/hicolor/<size>/apps/quillmoor.png
#   share/doc/quillmoor/copyright, changelog.Debian.gz
# bin/ and share/ are fixed names, not GNUInstallDirs choices: the program finds its files through them.
# The Debian package moves the program to /usr/games, as Debian asks of its "games" section.

set(QM_PACKAGE_MAINTAINER "Quillmoor maintainers <maintainers@users.noreply.c-seed-18065571.example>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")
string(REGEX REPLACE "^.*<(.*)>.*$" "\\1" QM_PACKAGE_MAINTAINER_EMAIL "${QM_PACKAGE_MAINTAINER}")
set(QM_PACKAGE_RELEASE 1)
set(QM_PACKAGE_FULL_VERSION ${PROJECT_VERSION}-${QM_PACKAGE_RELEASE})

# The program icon in the sizes of the hicolor theme, drawn by tools/make_icon.py.
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(ICON_SIZES 16 22 24 32 48 64 128 256)
set(ICON_FILES)
foreach(size ${ICON_SIZES})
    list(APPEND ICON_FILES ${ICON_DIR}/${size}x${size}/apps/quillmoor.png)
endforeach()
add_custom_command(OUTPUT ${ICON_FILES}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_icon.py ${ICON_DIR} ${ICON_SIZES}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icon.py ${CMAKE_SOURCE_DIR}/tools/make_art.py
    COMMENT "Drawing the program icon")
add_custom_target(program_icon ALL DEPENDS ${ICON_FILES})

# The package's copyright file: ours, then DejaVu's (the archives carry its fonts); and its changelog,
# compressed as Debian asks (no name or time stamp in the gzip header).
set(PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_SOURCE_DIR}/data/install/copyright ${PACKAGE_DOC_DIR}/copyright.head @ONLY)
file(READ ${PACKAGE_DOC_DIR}/copyright.head copyright_head)
file(READ ${DEJAVU_LICENSE} copyright_dejavu)
set(copyright_text "${copyright_head}${copyright_dejavu}")
set(copyright_old "")
if(EXISTS ${PACKAGE_DOC_DIR}/copyright)
    file(READ ${PACKAGE_DOC_DIR}/copyright copyright_old)
endif()
if(NOT copyright_old STREQUAL copyright_text)
    file(WRITE ${PACKAGE_DOC_DIR}/copyright "${copyright_text}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/data/install/changelog ${PACKAGE_DOC_DIR}/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PACKAGE_DOC_DIR}/changelog.Debian.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${PACKAGE_DOC_DIR}/changelog.Debian
    DEPENDS ${PACKAGE_DOC_DIR}/changelog.Debian
    COMMENT "Compressing the package changelog")
add_custom_target(package_doc ALL DEPENDS ${PACKAGE_DOC_DIR}/changelog.Debian.gz)

install(TARGETS quillmoor RUNTIME DESTINATION bin)
install(FILES ${CMAKE_BINARY_DIR}/launcher.pak DESTINATION share/quillmoor)
install(FILES ${SHIPPED_RULESET_ARCHIVES} DESTINATION share/quillmoor/rulesets)
install(FILES ${SHIPPED_MODULE_ARCHIVES} DESTINATION share/quillmoor/modules)
install(FILES ${CMAKE_SOURCE_DIR}/data/install/quillmoor.desktop DESTINATION share/applications)
foreach(size ${ICON_SIZES})
    install(FILES ${ICON_DIR}/${size}x${size}/apps/quillmoor.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PACKAGE_DOC_DIR}/copyright ${PACKAGE_DOC_DIR}/changelog.Debian.gz
    DESTINATION share/doc/quillmoor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VENDOR "Quillmoor maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual tabletop for pen-and-paper role-playing games")
# Lines of the extended description as Debian wants them: short enough for a terminal.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quillmoor is a desktop virtual tabletop for pen-and-paper role-playing\n"
    "games. One player hosts a campaign and the others join over the network;\n"
    "together they share a chat with dice rolls, maps with tokens, character\n"
    "sheets and the windows that a ruleset defines in XML and Lua. A player\n"
    "can also play alone, offline. The Wayfarer ruleset comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QM_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QM_PACKAGE_MAINTAINER}")
# Depends: the runtime packages of the libraries the program links, as dpkg-shlibdeps finds them, and
# the OpenGL library that libepoxy and SDL open at run time (no link shows it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1")
# Open and save dialogs run zenity or kdialog; links and folders open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianGamesDir.cmake)
include(CPack)
