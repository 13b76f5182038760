# Installing vesko-converter and packing it as a .deb:
#   cmake --build build --target package   (writes build/vesko-converter_*.deb)
include(GNUInstallDirs)
install(TARGETS vesko-converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vesko-converter.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME com.vesko.converter.desktop)
if(vesko-converter_ICON)
  set(rendered ${CMAKE_CURRENT_BINARY_DIR}/vesko-converter.page)
  foreach(size 32x32 128x128 256x256)
    install(FILES ${rendered}/${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME vesko-converter.png)
  endforeach()
  install(FILES ${vesko-converter_ICON}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vesko-converter.svg)
endif()

set(CPACK_PACKAGE_NAME vesko-converter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline Karen legacy font to Unicode converter")
set(CPACK_PACKAGE_DESCRIPTION
  "Converts text typed in legacy Karen and Burmese fonts, and whole Word, Excel,\nPowerPoint and text files, to Unicode, offline.")
set(CPACK_PACKAGE_CONTACT "Vesko Converter developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# The library dependencies are read from the executable by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
