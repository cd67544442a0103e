// The program's icon as PNG images, rendered from resources/icon.svg when
// the program is built and carried inside it.
//
// Portable: no platform headers here.
#pragma once

#include <cstddef>
#include <span>

namespace mirovela {

struct IconImage {
  int size;  // width and height in pixels
  const unsigned char* png;
  std::size_t pngSize;
};

// Smallest first.
std::span<const IconImage> iconImages();

}  // namespace mirovela
