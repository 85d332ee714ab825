// What the Win32 backend's files share. The toolkit's opaque objects are the system's own
// handles: a Handle is the HWND, a Canvas the HDC, a Bitmap the HBITMAP, a Font the HFONT, a
// Brush the HBRUSH, an Image a GDI+ bitmap and a Texture a GDI+ texture brush. Messages then
// carry device contexts, fonts and custom-draw records between the system and the UI classes
// unchanged, in both directions.
#pragma once

// The system headers come first: the toolkit header then leaves their numbers alone.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>

#include "toolkit/accessible.h"
#include "toolkit/toolkit.h"

namespace tk {
namespace win32 {

inline HWND Hwnd(Handle window) { return static_cast<HWND>(window); }
inline HDC Dc(Canvas canvas) { return reinterpret_cast<HDC>(canvas); }
inline Canvas CanvasOf(HDC dc) { return reinterpret_cast<Canvas>(dc); }

// The accessible record of a toolkit window (toolkit/accessible.h); null for a window that is
// not the toolkit's.
AccessibleInfo* AccessibleRecordOf(HWND hwnd);
// WM_GETOBJECT: the window's own object for its client; false leaves it to the system.
bool AnswerGetObject(HWND hwnd, WPARAM wParam, LPARAM lParam, LRESULT& result);
// A static's text was set: its name changed, and an alert whose text changed while shown is raised.
void AnnounceTextChange(HWND hwnd, bool changed);
// An alert that has just appeared, or become one while shown, is raised when it has a text.
void RaiseIfAlert(HWND hwnd);

// The module whose resources the program uses (the executable itself).
HINSTANCE ResourceModule();

// GDI+ is running from here on: the image functions work before Initialize as well.
void EnsureGdiplus();
// The process-wide start-up of Initialize, and its end.
void StartGdiplus();
void StopGdiplus();

}  // namespace win32
}  // namespace tk
