// The progress bar's range, fill arithmetic and double-buffered painting.
#include "ui/process_bar.h"

#include "ui/images.h"

// The bitmaps go with their owners.
CProcessBar::~CProcessBar() = default;

void CProcessBar::SetFillBitmap(tk::Bitmap bitmap) { m_fillBitmap.Reset(bitmap); }

void CProcessBar::SetTrackBitmap(tk::Bitmap bitmap) { m_trackBitmap.Reset(bitmap); }

// The position is stored before the redraw because RDW_UPDATENOW paints inside this call and
// DoPaint reads m_pos.
void CProcessBar::SetPos(int32_t value) {
    m_pos = value;
    tk::SetAccessibleValue(m_hWnd, m_min, m_max, value);
    tk::RedrawWindow(m_hWnd, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int32_t CProcessBar::FillRight(const tk::Rect& trackRect, const tk::Rect& fillRect, int32_t pos, int32_t min,
                               int32_t max) {
    // The owner keeps the range at 0..100; an empty range would divide by zero, so it fills nothing.
    if (max == min) return fillRect.left;
    // 64-bit intermediates: the same truncating results, without overflow for large positions.
    const int64_t percent = static_cast<int64_t>(pos) * 100 / (static_cast<int64_t>(max) - min);
    // With a track 350 wide, a fill starting at 0 and position 33 of 0..100, percent is 33 and the
    // edge is 11550 / 100 = 115. Over a range of 0..200 the same position gives 16 per cent, so
    // 56.
    const int64_t right = static_cast<int64_t>(trackRect.right - trackRect.left) * percent / 100 + fillRect.left;
    // A result outside 32 bits is pinned to the nearest limit, since the cast below would change
    // its value.
    if (right > INT32_MAX) return INT32_MAX;
    if (right < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(right);
}

void CProcessBar::DoPaint(tk::Canvas canvas) {
    StretchDrawBitmap(canvas, m_trackBitmap, m_trackRect.left, m_trackRect.top, m_trackRect.right, m_trackRect.bottom);
    const int32_t fillRight = FillRight(m_trackRect, m_fillRect, m_pos, m_min, m_max);
    // The right edge is an output of each paint; left, top and bottom stay as WM_CREATE set them.
    m_fillRect.right = fillRight;
    StretchDrawBitmap(canvas, m_fillBitmap, m_fillRect.left, m_fillRect.top, fillRight, m_fillRect.bottom);
}

void CProcessBar::PaintBuffered(tk::Canvas target, const tk::Rect& rect) {
    if (target == nullptr || rect.IsEmpty()) return;
    // Drawn off screen first and copied in one step, so no half-drawn bar is ever seen.
    const tk::OwnedBitmap offscreen(tk::CreateBitmap(rect.Width(), rect.Height()));
    const tk::OwnedCanvas memory(tk::CreateCanvas(offscreen));
    if (memory != nullptr) {
        // The bitmap is only as large as rect, so the origin is shifted to let DoPaint keep using
        // client coordinates: with rect.left at 100, client x 120 lands in column 20. The copy
        // below reads from rect.left for the same reason.
        tk::SetViewportOrigin(memory, -rect.left, -rect.top);
        DoPaint(memory);
        tk::BlitRect(target, rect.left, rect.top, rect.Width(), rect.Height(), memory, rect.left, rect.top);
    }
}

bool CProcessBar::ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t /*lParam*/,
                                       intptr_t& result) {
    switch (message) {
    // Both rectangles are measured once, here, so the bar relies on keeping the size it was
    // created with.
    case WM_CREATE: {
        m_min = 0;
        m_max = 100;
        m_pos = 0;
        tk::Rect client;
        tk::GetClientRect(window, client);
        m_trackRect = client;
        m_fillRect = client;
        tk::SetAccessibleRole(window, tk::AccessibleRole::ProgressBar);
        tk::SetAccessibleValue(window, m_min, m_max, m_pos);
        result = 1;
        return true;
    }
    // Claiming the erase keeps the default background from flashing up before the buffered copy
    // covers it.
    case WM_ERASEBKGND:
        result = 1;
        return true;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        // A canvas in wParam is the caller's and is drawn in full, without BeginPaint. Otherwise
        // only the update rectangle is drawn, and the BeginPaint and EndPaint pair marks it as
        // done.
        if (wParam != 0) {
            tk::Rect client;
            tk::GetClientRect(window, client);
            PaintBuffered(reinterpret_cast<tk::Canvas>(wParam), client);
        } else {
            tk::PaintInfo paint;
            tk::BeginPaint(window, paint);
            PaintBuffered(paint.hdc, paint.rcPaint);
            tk::EndPaint(window, paint);
        }
        result = 0;
        return true;
    default:
        return false;
    }
}
