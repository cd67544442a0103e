# The icon of the Linux program: the PNG images inside the program
# (mirovela_icon_images), and the same images and the drawing installed in
# the hicolor theme beside a desktop entry.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(sizes 16 24 32 48 64 128 256)
set(out "${CMAKE_CURRENT_BINARY_DIR}")
set(pngs)
set(items)
foreach(size IN LISTS sizes)
  set(png "${out}/icon-${size}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -f png -o "${png}" "${CMAKE_CURRENT_SOURCE_DIR}/icon.svg"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/icon.svg")
  list(APPEND pngs "${png}")
  list(APPEND items "${size}=${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME mirovela.png)
endforeach()
install(FILES icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME mirovela.svg)

add_custom_command(OUTPUT "${out}/icon_images.cpp"
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/embed_images.py" "${out}/icon_images.cpp" ${items}
  DEPENDS ${pngs} "${CMAKE_CURRENT_SOURCE_DIR}/embed_images.py")
add_library(mirovela_icon_images STATIC "${out}/icon_images.cpp")
target_include_directories(mirovela_icon_images PRIVATE "${PROJECT_SOURCE_DIR}/src")
