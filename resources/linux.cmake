# The icon of the Linux program: the PNG images inside the program
# (mirovela_icon_images), and the same images and the drawing installed in
# the hicolor theme beside a desktop entry, under the program's desktop id.
# The images themselves are rendered by resources/CMakeLists.txt (sizes,
# pngs), as for the Windows program.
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
