// What the lite window layer needs of its 2D renderer beyond the toolkit's canvas calls: a
// canvas on a top-level's picture with an update clip, and the faces of the stock controls.
// toolkit/cairo implements it.
#pragma once

#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace tk {
namespace lite {

// A canvas drawing into `target` with logical (0,0) at `origin`, kept inside `clip` (device
// rectangles, disjoint; none: nothing is drawn).
Canvas CanvasOnBitmap(Bitmap target, Point origin, const std::vector<Rect>& clip);

// Static-text drawing: centred lines, wrapped at the rectangle's width, from its top.
void DrawCentredText(Canvas canvas, const Rect& rect, const std::wstring& text, Font font);
// A plain push-button face, for buttons that draw nothing of their own.
void DrawPushButtonFace(Canvas canvas, const Rect& rect, bool pressed);
void SetBkColor(Canvas canvas, uint32_t rgb);
// Fills with the brush's colour; a hollow brush fills nothing.
void FillBrush(Canvas canvas, const Rect& rect, Brush brush);

// The dialog background colour and its stock brush.
constexpr uint32_t kDialogFaceRgb = 0xF0F0F0;
Brush DialogFaceBrush();

}  // namespace lite
}  // namespace tk
