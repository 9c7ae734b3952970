# What `cmake --install` puts in place, and the Debian package that `cpack`
# makes of it: the program and its desktop data, nothing else. Every rule
# belongs to the component "corvamote", the only one the package takes, so a
# test or tool that gains an install rule later stays out of it.
include(GNUInstallDirs)

# The desktop entry and the metadata are named after the application
# identifier (app/app_shell_config.h): the desktop matches the running program's
# windows and bus name to its entry by it.
set(corvamote_app_id com.quennelvoxarchivist.windows)

install(TARGETS corvamote RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT corvamote)
# The launcher is also the handler of varidavezove: links; the program makes
# it the user's default handler when it starts (scheme_handler_registrar.cpp).
install(FILES data/${corvamote_app_id}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT corvamote)
configure_file(data/${corvamote_app_id}.metainfo.xml.in ${corvamote_app_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${corvamote_app_id}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT corvamote)
install(DIRECTORY icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT corvamote)

# Packing installs what the build made; it does not first check the whole
# tree (tests included) again. `make package` builds the program before.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CORVAMOTE_PACKAGE_MAINTAINER "Corvamote <support@corvamote.com>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvamote)
set(CPACK_PACKAGE_VERSION ${CORVAMOTE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bot-free meeting recorder for the desktop")
set(CPACK_PACKAGE_DESCRIPTION [[Records an online meeting from the user's own computer: what the computer
plays and what the user says, mixed into one WAV file per recording, with
timestamped notes and highlights. It lives in the notification area, keeps
the last 50 recordings and uploads them to the user's Corvamote account.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of the one component (a list of components alone does not
# restrict a single-package build).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};corvamote;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVAMOTE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVAMOTE_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries it links come from dpkg-shlibdeps. Besides them it needs the
# CA certificates for its TLS connections (libcurl only recommends them), a
# PulseAudio server to record from, a D-Bus session bus (single instance,
# tray) and the icon theme its icons go into.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "ca-certificates, pulseaudio | pipewire-pulse, default-dbus-session-bus | dbus-session-bus, hicolor-icon-theme")
# A keyring keeps the saved sign-in encrypted; the microphone settings button
# opens a sound settings program.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, pavucontrol")
include(CPack)
