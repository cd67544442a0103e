# The icon of the Linux program: the PNG images inside the program
# (mirovela_icon_images), and the same images and the drawing installed in
# the hicolor theme beside a desktop entry, under the program's desktop id.
# The images themselves are rendered by resources/CMakeLists.txt (sizes,
# pngs), as for the Windows program.

# The desktop's name for the program (AppStream id, desktop entry, icons):
# the reversed home domain and the product's name, fr.mirovela.Mirovela.
string(REPLACE "." ";" _labels "${MIROVELA_HOME_DOMAIN}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
string(REGEX REPLACE "[^A-Za-z0-9_]" "_" _product "${MIROVELA_APP_NAME}")
set(MIROVELA_APP_ID "${_reversed}.${_product}" CACHE INTERNAL "The program's desktop and AppStream id")
set(items)
foreach(size png IN ZIP_LISTS sizes pngs)
  list(APPEND items "${size}=${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${MIROVELA_APP_ID}.png)
endforeach()
install(FILES icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${MIROVELA_APP_ID}.svg)

add_custom_command(OUTPUT "${out}/icon_images.cpp"
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/embed_images.py" "${out}/icon_images.cpp" ${items}
  DEPENDS ${pngs} "${CMAKE_CURRENT_SOURCE_DIR}/embed_images.py")
add_library(mirovela_icon_images STATIC "${out}/icon_images.cpp")
target_include_directories(mirovela_icon_images PRIVATE "${PROJECT_SOURCE_DIR}/src")
