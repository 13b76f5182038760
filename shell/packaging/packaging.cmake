# Installing Vesko and packing it as two .deb packages:
#   cmake --build build --target package
# writes build/vesko-converter_*.deb (the application and the vesko command
# line) and build/python3-vesko_*.deb (the Python module).
include(GNUInstallDirs)

# --- vesko-converter: the application and the command line ------------------
install(TARGETS vesko-converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT converter)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vesko-converter.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME com.vesko.converter.desktop
  COMPONENT converter)
if(vesko-converter_ICON)
  set(rendered ${CMAKE_CURRENT_BINARY_DIR}/vesko-converter.page)
  foreach(size 32x32 128x128 256x256)
    install(FILES ${rendered}/${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME vesko-converter.png
      COMPONENT converter)
  endforeach()
  install(FILES ${vesko-converter_ICON}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vesko-converter.svg
    COMPONENT converter)
endif()
install(TARGETS vesko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT converter)
# Where vesko looks for it when it is not beside it (cli/CMakeLists.txt).
install(TARGETS vesko-documents RUNTIME DESTINATION ${VESKO_DOCUMENTS_HELPER_DIR}
  COMPONENT converter)
install(FILES ${PROJECT_BINARY_DIR}/cli/vesko.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT converter)
install(FILES ${PROJECT_SOURCE_DIR}/cli/vesko.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vesko
  COMPONENT converter)

# --- python3-vesko: the Python module ----------------------------------------
# Debian's Python looks in dist-packages; the extension is built for the
# Python of this system, so the package asks for that version.
install(TARGETS vesko_python LIBRARY DESTINATION lib/python3/dist-packages/vesko
  COMPONENT python)
install(FILES ${VESKO_PYTHON_FILES} DESTINATION lib/python3/dist-packages/vesko
  COMPONENT python)

set(CPACK_PACKAGE_NAME vesko-converter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline Karen legacy font to Unicode converter")
set(CPACK_PACKAGE_CONTACT "Vesko Converter developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL converter python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies are read from the programs by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_CONVERTER_PACKAGE_NAME vesko-converter)
set(CPACK_DEBIAN_CONVERTER_PACKAGE_SECTION text)
set(CPACK_DEBIAN_CONVERTER_DESCRIPTION
  "Offline Karen legacy font to Unicode converter
Converts text typed in legacy Karen and Burmese fonts, and whole Word, Excel,
PowerPoint and text files, to Unicode, offline: the application and the vesko
command line.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vesko)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(REPLACE "." ";" python_version ${VESKO_PYTHON_VERSION})
list(GET python_version 0 python_major)
list(GET python_version 1 python_minor)
math(EXPR python_next_minor "${python_minor} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${VESKO_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next_minor})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python module of the Vesko legacy Karen font converter
Converts text typed in legacy Karen and Burmese fonts, and whole Word, Excel,
PowerPoint and text files, to Unicode from Python, with the GIL released, and
over a Dask cluster (vesko.dask).")
include(CPack)
