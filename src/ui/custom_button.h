// CCustomButton: an image-only push button. Its face is the picture scaled to the button over a
// copy of what the parent paints beneath it; a left press is reported to the parent at once, and
// so is a click from the keyboard. Once the keyboard is in use the focused button shows a cue.
#pragma once

#include <cstdint>

#include "ui/images.h"
#include "toolkit/toolkit.h"

// The focus cue: a dotted line along the edge of `rect` (every other pixel, black).
void DrawFocusCue(tk::Canvas canvas, const tk::Rect& rect);
// Where a button of this size shows its cue: inside the edge of a labelled face, on the edge of
// a small glyph.
tk::Rect FocusCueRect(const tk::Rect& client);

class CCustomButton : public tk::ButtonImpl {
public:
    CCustomButton() = default;
    ~CCustomButton() override;

    // Loads PNG resource `id` as the picture and, once the window exists, builds the face.
    void SetImage(int id);
    // Builds m_composed: the captured background, then the picture scaled to m_width x m_height.
    void Compose();
    // Fills the background cache from m_backgroundSource's painting under the button.
    void CaptureBackground();

    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;
    // The custom-draw stage dispatch; `handled` false for stages it does not know.
    intptr_t OnCustomDraw(const tk::CustomDrawInfo& draw, bool& handled);

    tk::Handle m_backgroundSource = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    tk::OwnedTexture m_backgroundBrush;
    tk::OwnedImage m_backgroundBitmap;
    CImageSlot m_picture;
    tk::OwnedImage m_composed;
    platform::Mutex m_lock;  // guards the size, the background cache and m_composed
    // While the button's own release handling runs: the click it sends then follows a press
    // that was reported already.
    bool m_releasing = false;

private:
    void DiscardBackground();
    // A click that came from the keyboard (Space, Enter) or an assistive technology's action
    // is a press of a push button.
    void OnClicked(tk::Handle window);
    intptr_t OnPreErase(const tk::CustomDrawInfo& draw);
};
