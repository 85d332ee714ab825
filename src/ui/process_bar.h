// CProcessBar: the download progress bar, a grey track with a blue fill growing from the left,
// drawn from two prepared opaque bitmaps through an off-screen surface.
#pragma once

#include <cstdint>

#include "toolkit/toolkit.h"

class CProcessBar : public tk::WindowImpl {
public:
    CProcessBar() = default;
    ~CProcessBar() override;

    // The bar owns the bitmaps it is given; a different one held before is deleted.
    void SetFillBitmap(tk::Bitmap bitmap);
    void SetTrackBitmap(tk::Bitmap bitmap);
    // Stores the position and repaints the bar before returning.
    void SetPos(int32_t value);

    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;

    // Right edge of the fill: width x (pos x 100 / range) / 100 + left, each division truncating.
    static int32_t FillRight(const tk::Rect& trackRect, const tk::Rect& fillRect, int32_t pos, int32_t min,
                             int32_t max);
    // The drawing step: the track 1:1, then the fill stretched to the filled width.
    void DoPaint(tk::Canvas canvas);

    int32_t m_min = 0;
    int32_t m_max = 0;
    int32_t m_pos = 0;
    tk::OwnedBitmap m_fillBitmap;
    tk::OwnedBitmap m_trackBitmap;
    tk::Rect m_trackRect;
    tk::Rect m_fillRect;

private:
    void PaintBuffered(tk::Canvas target, const tk::Rect& rect);
};
