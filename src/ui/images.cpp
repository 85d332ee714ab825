// Image services over the embedded resources and the toolkit's 2D calls.
#include "ui/images.h"

#include "resource_data.h"

namespace {

// The resource's bytes stay with the program, so decoding needs no copy of its own.
tk::Image DecodeResource(int id, const wchar_t* type) {
    ResourceBytes bytes;
    if (!FindResourceBytes(type, id, bytes) || bytes.data == nullptr || bytes.size == 0) return nullptr;
    return tk::DecodePng(bytes.data, bytes.size);
}

}  // namespace

tk::Image CImageSlot::Load(const wchar_t* nameOrId, const wchar_t* type) {
    Clear();
    if (nameOrId == nullptr) return nullptr;
    if (!tk::IsIntResource(nameOrId)) {
        m_image = tk::LoadImageFile(nameOrId);
        return m_image;
    }
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(nameOrId));
    m_image = DecodeResource(id, type);
    return m_image;
}

void CImageSlot::Clear() {
    tk::DestroyImage(m_image);
    m_image = nullptr;
}

tk::Image LoadPngBitmap(int id) { return DecodeResource(id, L"PNG"); }

tk::Bitmap LoadPngHBitmap(int id) {
    const tk::OwnedImage image(LoadPngBitmap(id));
    if (image == nullptr) return nullptr;
    return tk::FlattenImage(image, kFlattenBackground);
}

int StretchDrawBitmap(tk::Canvas canvas, tk::Bitmap bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    int32_t width = 0;
    int32_t height = 0;
    if (!tk::GetBitmapSize(bitmap, width, height)) return 0;
    return tk::StretchCopy(canvas, tk::Rect{left, top, right, bottom}, bitmap) ? 1 : 0;
}
