// The image services of the window: decoded images with alpha for the image buttons, and
// opaque device bitmaps flattened in advance for the progress bar.
#pragma once

#include "toolkit/toolkit.h"

// Holds one decoded image, owned; empty (null) is a normal state.
class CImageSlot {
public:
    CImageSlot() = default;
    CImageSlot(const CImageSlot&) = delete;
    CImageSlot& operator=(const CImageSlot&) = delete;
    ~CImageSlot() { Clear(); }

    // `nameOrId` is a wide file path or an integer resource id (tk::MakeIntResource); `type` is
    // the resource type ("PNG"). Drops the image held before; gives the new one or null.
    tk::Image Load(const wchar_t* nameOrId, const wchar_t* type);
    void Clear();
    tk::Image Get() const { return m_image; }

private:
    tk::Image m_image = nullptr;
};

// PNG resource `id` decoded with alpha; the caller owns it. Null when missing or undecodable.
tk::Image LoadPngBitmap(int id);
// PNG resource `id` composited over opaque (209,214,220): an opaque bitmap the caller owns.
tk::Bitmap LoadPngHBitmap(int id);
// The whole bitmap scaled into left, top, right, bottom (right and bottom exclusive) as a plain
// copy. Nonzero on success; zero for a null bitmap.
int StretchDrawBitmap(tk::Canvas canvas, tk::Bitmap bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom);

// The colour the bar's images are flattened over.
constexpr uint32_t kFlattenBackground = 0xFFD1D6DC;
