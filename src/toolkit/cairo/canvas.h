// The 2D canvas of the lite hosts over cairo and Pango: the shapes behind the toolkit's opaque
// drawing objects (cairo image surfaces, Pango font descriptions) and what hosts need of them.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <string>

#include "toolkit/toolkit.h"

namespace tk {

struct CanvasData {
    cairo_surface_t* surface = nullptr;  // not owned
    int32_t deviceX = 0;                 // where logical (0,0) lies before the viewport origin
    int32_t deviceY = 0;
    int32_t viewportX = 0;
    int32_t viewportY = 0;
    cairo_region_t* clip = nullptr;  // owned, device coordinates; null: the whole surface
    int bkMode = OPAQUE;
    uint32_t textColor = 0x000000;
    uint32_t bkColor = 0xFFFFFF;
};

struct BitmapData {
    cairo_surface_t* surface = nullptr;  // CAIRO_FORMAT_RGB24
};

struct ImageData {
    cairo_surface_t* surface = nullptr;  // CAIRO_FORMAT_ARGB32, premultiplied
};

struct TextureData {
    cairo_surface_t* surface = nullptr;  // a reference of its own on the image's pixels
};

struct FontData {
    PangoFontDescription* description = nullptr;
};

struct BrushData {
    bool hollow = false;
    uint32_t rgb = 0;
};

namespace cairo {

std::string Utf8(const std::wstring& text);

// A canvas on a surface with logical (0,0) at (deviceX, deviceY); `clip` is copied.
Canvas NewCanvas(cairo_surface_t* surface, int32_t deviceX, int32_t deviceY, const cairo_region_t* clip);
// A cairo context in the canvas's logical coordinates with its clip applied.
cairo_t* BeginDrawing(Canvas canvas);

}  // namespace cairo
}  // namespace tk
