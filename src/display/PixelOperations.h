// In-place edits of 32-bit layer images (blue, green, red, alpha per pixel) for the lyedit tag:
// negative, gray, sepia, adding and multiplying a colour, and drawing another image on top.
#pragma once

#include <cstdint>
#include <string>

#include "display/Surface.h"

namespace veltane {

// The colour of an edit: "0x"/"0X" and six more characters, or exactly six characters, name an
// opaque RGB colour (alpha byte 0xFF); anything else is read as 0xAARRGGBB.
uint32_t pixelEditColor(const std::string &text);

// Each operation walks every row of a locked 32-bit surface (format 1 or 2); a surface of any
// other format, or one whose rows are not addressable, is left alone.
void negatePixels(ISurface &surface);
// v = trunc(0.586611 G + 0.298912 R + 0.114478 B) in single precision; alpha unchanged.
void grayPixels(ISurface &surface);
// y = 0.298912 R + 0.586611 G + 0.114478 B (single precision); R, G, B = trunc(y k) >> 8 with
// k = 240, 200, 145; alpha unchanged.
void sepiaPixels(ISurface &surface);
// Every byte, alpha included, becomes min(255, byte + the colour's byte).
void addColorToPixels(ISurface &surface, uint32_t argb);
// Blue, green and red become byte x the colour's byte >> 8; alpha unchanged.
void multiplyPixels(ISurface &surface, uint32_t argb);

// Draws source with its top-left corner at (left, top) of target, clipped to target, by the
// two formats: opaque onto opaque copies, alpha onto opaque blends, opaque onto alpha copies
// with alpha 255, alpha onto alpha blends. Other formats draw nothing.
void drawImageOnto(ISurface &target, ISurface &source, int left, int top);

// True for a surface the edits can walk: format 1 or 2 with addressable rows (locks it).
bool isEditablePixelSurface(ISurface &surface);

} // namespace veltane
