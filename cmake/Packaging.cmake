# The installed layout, which the source package in debian/ installs (scripts/package builds it) and of which
# CPack makes a quick local package ("cpack -G DEB" in the build folder):
#   bin/quillmoor (games/quillmoor in the Debian packages)
#   share/quillmoor/launcher.pak, share/quillmoor/rulesets/*.pak (the program directory, found from bin/)
#   share/quillmoor/sounds/*.wav (the bell's sounds)
#   share/applications/io.github.quillmoor.Quillmoor.desktop (named after the AppStream id),
#   share/icons/hicolor/<size>/apps/quillmoor.png
#   share/man/man6/quillmoor.6.gz, share/metainfo/io.github.quillmoor.Quillmoor.metainfo.xml
#   share/doc/quillmoor/copyright, changelog.gz
# bin/ and share/ are fixed names, not GNUInstallDirs choices: the program finds its files through them.
# The Debian package moves the program to /usr/games, as Debian asks of its "games" section.

# The maintainer is set in one place, debian/control's Maintainer field; the quick CPack package takes it
# from there, and the newest entry of debian/changelog gives the release date.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/control control_maintainer REGEX "^Maintainer: ")
string(REGEX REPLACE "^Maintainer: *" "" QM_PACKAGE_MAINTAINER "${control_maintainer}")
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^quillmoor \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog's newest entry (${changelog_head}) is not for ${PROJECT_VERSION}")
endif()
foreach(line ${changelog_lines})
    if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(release_day ${CMAKE_MATCH_1})
        set(release_month_name ${CMAKE_MATCH_2})
        set(release_year ${CMAKE_MATCH_3})
        break()
    endif()
endforeach()
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names "${release_month_name}" release_month)
math(EXPR release_month "${release_month} + 1")
if(release_month LESS 10)
    set(release_month 0${release_month})
endif()
if(release_day LESS 10)
    set(release_day 0${release_day})
endif()
set(QM_RELEASE_DATE ${release_year}-${release_month}-${release_day})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/control
    ${CMAKE_SOURCE_DIR}/debian/changelog)

# Where "cmake --install" puts the program: bin/ (Debian's package gives games/). The program finds
# ../share/quillmoor/ from either.
set(QM_INSTALL_BINDIR bin CACHE STRING "Folder below the prefix for the program (bin or games)")
# The copyright file and changelog in share/doc/quillmoor/ (the source package's debhelper installs its own).
option(QM_INSTALL_DOCS "Install share/doc/quillmoor/copyright and changelog.gz" ON)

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

# The manual page, made from the text --help prints (tools/make_manpage.py), compressed as Debian asks (no
# name or time stamp in the gzip header); the package's copyright is debian/copyright, and its changelog
# debian/changelog, compressed the same way.
set(PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PACKAGE_DOC_DIR}/quillmoor.6.gz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_manpage.py ${QM_HELP_SOURCE} ${PROJECT_VERSION}
            ${QM_RELEASE_DATE} ${PACKAGE_DOC_DIR}/quillmoor.6
    COMMAND ${GZIP_PROGRAM} -9nf ${PACKAGE_DOC_DIR}/quillmoor.6
    DEPENDS ${QM_HELP_SOURCE} ${CMAKE_SOURCE_DIR}/tools/make_manpage.py ${CMAKE_SOURCE_DIR}/debian/changelog
    COMMENT "Writing the manual page")
add_custom_command(OUTPUT ${PACKAGE_DOC_DIR}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/debian/changelog > ${PACKAGE_DOC_DIR}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog
    COMMENT "Compressing the package changelog")
add_custom_target(package_doc ALL DEPENDS ${PACKAGE_DOC_DIR}/quillmoor.6.gz ${PACKAGE_DOC_DIR}/changelog.gz)
# The AppStream metadata, with this version and its release date.
configure_file(${CMAKE_SOURCE_DIR}/data/install/io.github.quillmoor.Quillmoor.metainfo.xml.in
    ${PACKAGE_DOC_DIR}/io.github.quillmoor.Quillmoor.metainfo.xml @ONLY)

install(TARGETS quillmoor RUNTIME DESTINATION ${QM_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/launcher.pak DESTINATION share/quillmoor)
install(FILES ${SHIPPED_RULESET_ARCHIVES} DESTINATION share/quillmoor/rulesets)
install(FILES ${SHIPPED_MODULE_ARCHIVES} DESTINATION share/quillmoor/modules)
install(FILES ${SHIPPED_SOUNDS} DESTINATION share/quillmoor/sounds)
install(FILES ${CMAKE_SOURCE_DIR}/data/install/io.github.quillmoor.Quillmoor.desktop
    DESTINATION share/applications)
foreach(size ${ICON_SIZES})
    install(FILES ${ICON_DIR}/${size}x${size}/apps/quillmoor.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PACKAGE_DOC_DIR}/quillmoor.6.gz DESTINATION share/man/man6)
install(FILES ${PACKAGE_DOC_DIR}/io.github.quillmoor.Quillmoor.metainfo.xml DESTINATION share/metainfo)
if(QM_INSTALL_DOCS)
    install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright DESTINATION share/doc/quillmoor)
    install(FILES ${PACKAGE_DOC_DIR}/changelog.gz DESTINATION share/doc/quillmoor)
endif()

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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QM_PACKAGE_MAINTAINER}")
# Depends and Recommends: those the binary package of debian/control names itself (the fonts the program
# draws with, the OpenGL library that libepoxy and SDL open at run time, the dialogs' and links' helpers),
# with the runtime packages of the linked libraries as dpkg-shlibdeps finds them in place of its
# substitution variables; one list for both packages.
function(qm_control_field field out)
    file(STRINGS ${CMAKE_SOURCE_DIR}/debian/control control_lines)
    set(in_binary OFF)
    set(in_field OFF)
    set(entries "")
    foreach(line IN LISTS control_lines)
        if(line MATCHES "^Package: ")
            set(in_binary ON)
        endif()
        if(line MATCHES "^[A-Za-z-]+:")
            set(in_field OFF)
            if(in_binary AND line MATCHES "^${field}:(.*)$")
                set(in_field ON)
                set(line "${CMAKE_MATCH_1}")
            endif()
        endif()
        if(in_field)
            string(REPLACE "," ";" parts "${line}")
            foreach(part IN LISTS parts)
                string(STRIP "${part}" part)
                if(part AND NOT part MATCHES "^\\$")
                    list(APPEND entries "${part}")
                endif()
            endforeach()
        endif()
    endforeach()
    if(NOT entries)
        message(FATAL_ERROR "debian/control's binary package has no ${field}")
    endif()
    list(JOIN entries ", " joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
qm_control_field(Depends CPACK_DEBIAN_PACKAGE_DEPENDS)
qm_control_field(Recommends CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianGamesDir.cmake)
include(CPack)
