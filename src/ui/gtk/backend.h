// What the GTK backend's files share: the shapes behind the toolkit's opaque drawing objects
// (cairo surfaces, Pango font descriptions) and a few drawing helpers.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <string>

#include "ui/toolkit.h"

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

namespace gtk {

std::string Utf8(const std::wstring& text);

// A canvas on a surface with logical (0,0) at (deviceX, deviceY); `clip` is copied.
Canvas NewCanvas(cairo_surface_t* surface, int32_t deviceX, int32_t deviceY, const cairo_region_t* clip);
// A cairo context in the canvas's logical coordinates with its clip applied.
cairo_t* BeginDrawing(Canvas canvas);

void FillSolid(Canvas canvas, const Rect& rect, uint32_t rgb);
// Static-text drawing: centred lines, wrapped at the rectangle's width, from its top.
void DrawCentredText(Canvas canvas, const Rect& rect, const std::wstring& text, Font font);
// A plain push-button face, for buttons that draw nothing of their own.
void DrawPushButtonFace(Canvas canvas, const Rect& rect, bool pressed);
void SetBkColor(Canvas canvas, uint32_t rgb);

// Once the display is open: losing it later ends the process with exit code 0.
void EndProcessWhenDisplayGoes();

// The dialog background colour and its stock brush.
constexpr uint32_t kDialogFaceRgb = 0xF0F0F0;
Brush DialogFaceBrush();

}  // namespace gtk
}  // namespace tk
