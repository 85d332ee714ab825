// The question box of the Win32 backend: the system's MessageBoxW. Its own modal loop
// dispatches the posted notifications of the owner while it is open.
#include "toolkit/win32/backend.h"

namespace tk {

int ShowMessageBox(Handle owner, const std::wstring& text, const std::wstring& caption, uint32_t type) {
    const int answer = ::MessageBoxW(win32::Hwnd(owner), text.c_str(), caption.c_str(), type);
    return answer == IDOK ? IDOK : IDCANCEL;
}

}  // namespace tk
