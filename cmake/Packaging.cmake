# install() rules and the three Debian packages (CPack DEB, one package per component):
#   ringbound           the game, its content (and the web build when one was made)
#   ringbound-rooms     the room service, its unit, /etc/ringbound/rooms.json
#   ringbound-accounts  the account backend, its unit, /etc/ringbound/accounts.toml
# `make package` builds and runs cpack; the packages (prefix /usr) land in build/<preset>/packages/. The binaries find everything relative to themselves, so
# `cmake --install` into any prefix works too.
include(GNUInstallDirs)

set(RB_OPS "${CMAKE_SOURCE_DIR}/ops")
# The settings go to /etc/ringbound for the /usr prefix (the packages), else below the prefix
# (`cmake --install --prefix DIR` writes nothing outside DIR). Decided at install time, when
# the prefix is known.
set(RB_CONFIG_DIR "/etc/ringbound")  # the packages' conffiles name it
function(rb_install_config component)
  set(files "")
  foreach(f ${ARGN})
    string(APPEND files " \"${f}\"")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_rb_etc \"${RB_CONFIG_DIR}\")
    else()
      set(_rb_etc \"\${CMAKE_INSTALL_PREFIX}/etc/ringbound\")
    endif()
    file(INSTALL DESTINATION \"\${_rb_etc}\" TYPE FILE FILES ${files})  # file(INSTALL) adds DESTDIR
  " COMPONENT ${component})
endfunction()
set(RB_UNIT_DIR "lib/systemd/system")  # below the prefix: systemd reads /usr/lib and /usr/local/lib
set(RB_WEB_DIR "${CMAKE_SOURCE_DIR}/build/web" CACHE PATH "the web build installed with the game, when it exists")

# ---- the game ----
install(TARGETS ringbound RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(FILES "${CMAKE_SOURCE_DIR}/content/project.json" DESTINATION ${CMAKE_INSTALL_DATADIR}/ringbound/content
        COMPONENT game)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/content/resources" "${CMAKE_SOURCE_DIR}/content/scenes"
                  "${CMAKE_SOURCE_DIR}/content/shaders"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ringbound/content COMPONENT game
        PATTERN "README.md" EXCLUDE)
install(FILES "${CMAKE_BINARY_DIR}/content/atlas/game.png" "${CMAKE_BINARY_DIR}/content/atlas/game.json"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ringbound/content/atlas COMPONENT game)
install(DIRECTORY "${CMAKE_BINARY_DIR}/content/sounds/" DESTINATION ${CMAKE_INSTALL_DATADIR}/ringbound/content/sounds
        COMPONENT game)
install(DIRECTORY "${RB_WEB_DIR}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/ringbound/web COMPONENT game OPTIONAL)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ringbound COMPONENT game)

# ---- the services ----
foreach(svc rooms accounts)
  set(pkg ringbound-${svc})
  install(TARGETS ${pkg} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${svc})
  install(FILES "${RB_OPS}/systemd/${pkg}.service" DESTINATION ${RB_UNIT_DIR} COMPONENT ${svc})
  install(FILES "${CMAKE_SOURCE_DIR}/server/${svc}/README.md" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
          COMPONENT ${svc})
  install(DIRECTORY "${RB_OPS}/grafana" "${RB_OPS}/prometheus" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
          COMPONENT ${svc})
endforeach()
rb_install_config(rooms "${RB_OPS}/config/rooms.json")
install(FILES "${RB_OPS}/config/rooms.json" "${RB_OPS}/config/rooms-cluster.json"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ringbound-rooms/examples COMPONENT rooms)
rb_install_config(accounts "${RB_OPS}/config/accounts.toml")
install(FILES "${RB_OPS}/config/accounts.toml" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ringbound-accounts/examples
        COMPONENT accounts)

# ---- CPack ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ringbound)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ringbound developers <dev@ringbound.invalid>")
set(CPACK_PACKAGE_VENDOR "Ringbound")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ringbound, a real-time 2D arena game")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed through DESTDIR with the real prefix, so the install rules see /usr (and put the
# settings into /etc/ringbound).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game rooms accounts)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)  # quick to build; xz saves little on these
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME ringbound)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "fonts-tlwg-loma-ttf, fonts-tlwg-garuda-ttf, fonts-tlwg-waree-ttf")
set(CPACK_COMPONENT_GAME_DESCRIPTION "Ringbound, a real-time 2D arena game\n The game and its content: play offline against bots, or online through a room service.")

set(CPACK_DEBIAN_ROOMS_PACKAGE_NAME ringbound-rooms)
set(CPACK_DEBIAN_ROOMS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ROOMS_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_ROOMS_PACKAGE_SUGGESTS "redis-server")
set(CPACK_COMPONENT_ROOMS_DESCRIPTION "Ringbound room service\n Name server, master server and game server of Ringbound's online play, on one port,\n as a hardened systemd service.")

set(CPACK_DEBIAN_ACCOUNTS_PACKAGE_NAME ringbound-accounts)
set(CPACK_DEBIAN_ACCOUNTS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ACCOUNTS_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_ACCOUNTS_PACKAGE_SUGGESTS "postgresql")
set(CPACK_COMPONENT_ACCOUNTS_DESCRIPTION "Ringbound account backend\n Accounts, sessions, custom data and password resets over HTTP/JSON (SQLite or\n PostgreSQL), as a hardened systemd service.")

# Maintainer scripts and the conffiles list, per service package.
foreach(svc rooms accounts)
  string(TOUPPER ${svc} SVC)
  set(ctl "${CMAKE_BINARY_DIR}/debian/ringbound-${svc}")
  file(MAKE_DIRECTORY "${ctl}")
  foreach(script postinst prerm postrm)
    file(COPY "${RB_OPS}/debian/ringbound-${svc}/${script}" DESTINATION "${ctl}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_${SVC}_PACKAGE_CONTROL_EXTRA "${ctl}/postinst;${ctl}/prerm;${ctl}/postrm")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/debian/ringbound-rooms/conffiles" "${RB_CONFIG_DIR}/rooms.json\n")
file(WRITE "${CMAKE_BINARY_DIR}/debian/ringbound-accounts/conffiles" "${RB_CONFIG_DIR}/accounts.toml\n")
list(APPEND CPACK_DEBIAN_ROOMS_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/debian/ringbound-rooms/conffiles")
list(APPEND CPACK_DEBIAN_ACCOUNTS_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/debian/ringbound-accounts/conffiles")

include(CPack)
