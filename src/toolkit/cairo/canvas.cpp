// The 2D canvas over cairo and Pango: images and bitmaps as cairo image surfaces, the canvas as
// a surface plus origin and clip, fonts and text through Pango; and the lite window layer's
// renderer (its pictures' canvases and the stock control faces).
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

#include "toolkit/cairo/canvas.h"
#include "toolkit/lite/renderer.h"

namespace tk {
namespace {

static_assert(sizeof(wchar_t) == sizeof(gunichar), "wide strings are UTF-32 on this platform");

struct ByteReader {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<ByteReader*>(closure);
    if (reader->size - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Takes a decoded surface and gives an image in 32-bit ARGB whatever the PNG's format was.
Image AdoptDecoded(cairo_surface_t* decoded) {
    if (decoded == nullptr || cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
        if (decoded != nullptr) cairo_surface_destroy(decoded);
        return nullptr;
    }
    cairo_surface_t* surface = decoded;
    if (cairo_image_surface_get_format(decoded) != CAIRO_FORMAT_ARGB32) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(decoded),
                                             cairo_image_surface_get_height(decoded));
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, decoded, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(decoded);
    }
    auto* image = new ImageData;
    image->surface = surface;
    return image;
}

void SetSourceRgb(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void SetSourceArgb(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

bool ReadPixel(cairo_surface_t* surface, int32_t x, int32_t y, uint32_t& out) {
    if (surface == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface)) {
        return false;
    }
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + static_cast<ptrdiff_t>(x) * 4, sizeof pixel);
    out = pixel;
    return true;
}

PangoLayout* NewLayout(cairo_t* cr, const std::wstring& text, Font font, int32_t width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Chinese first in the fallback order, so that fontconfig picks a CJK face for the whole text.
    pango_context_set_language(pango_layout_get_context(layout), pango_language_from_string("zh-cn"));
    pango_layout_context_changed(layout);
    if (font != nullptr && font->description != nullptr) pango_layout_set_font_description(layout, font->description);
    const std::string utf8 = cairo::Utf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
}

}  // namespace

namespace cairo {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    gchar* converted = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.data()), static_cast<glong>(text.size()),
                                      nullptr, nullptr, nullptr);
    if (converted == nullptr) return std::string();
    std::string result(converted);
    g_free(converted);
    return result;
}

Canvas NewCanvas(cairo_surface_t* surface, int32_t deviceX, int32_t deviceY, const cairo_region_t* clip) {
    auto* canvas = new CanvasData;
    canvas->surface = surface;
    canvas->deviceX = deviceX;
    canvas->deviceY = deviceY;
    canvas->clip = clip != nullptr ? cairo_region_copy(clip) : nullptr;
    return canvas;
}

cairo_t* BeginDrawing(Canvas canvas) {
    cairo_t* cr = cairo_create(canvas->surface);
    if (canvas->clip != nullptr) {
        const int count = cairo_region_num_rectangles(canvas->clip);
        for (int i = 0; i < count; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(canvas->clip, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr);
    }
    cairo_translate(cr, canvas->deviceX + canvas->viewportX, canvas->deviceY + canvas->viewportY);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

}  // namespace cairo

namespace lite {

Canvas CanvasOnBitmap(Bitmap target, Point origin, const std::vector<Rect>& clip) {
    if (target == nullptr) return nullptr;
    std::vector<cairo_rectangle_int_t> rects;
    rects.reserve(clip.size());
    for (const Rect& r : clip) rects.push_back(cairo_rectangle_int_t{r.left, r.top, r.Width(), r.Height()});
    cairo_region_t* region = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
    Canvas canvas = cairo::NewCanvas(target->surface, origin.x, origin.y, region);
    cairo_region_destroy(region);
    return canvas;
}

void DrawCentredText(Canvas canvas, const Rect& rect, const std::wstring& text, Font font) {
    if (canvas == nullptr || text.empty() || rect.IsEmpty()) return;
    cairo_t* cr = cairo::BeginDrawing(canvas);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    PangoLayout* layout = NewLayout(cr, text, font, rect.Width());
    if (canvas->bkMode == OPAQUE) {
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        SetSourceRgb(cr, canvas->bkColor);
        cairo_rectangle(cr, rect.left + logical.x, rect.top + logical.y, logical.width, logical.height);
        cairo_fill(cr);
    }
    SetSourceRgb(cr, canvas->textColor);
    cairo_move_to(cr, rect.left, rect.top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
}

void DrawPushButtonFace(Canvas canvas, const Rect& rect, bool pressed) {
    FillRect(canvas, rect, 0xFF000000u | (pressed ? 0xCCE4F7u : 0xE1E1E1u));
    cairo_t* cr = cairo::BeginDrawing(canvas);
    SetSourceRgb(cr, pressed ? 0x005499 : 0xADADAD);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, rect.left + 0.5, rect.top + 0.5, rect.Width() - 1.0, rect.Height() - 1.0);
    cairo_stroke(cr);
    cairo_destroy(cr);
}

void SetBkColor(Canvas canvas, uint32_t rgb) {
    if (canvas != nullptr) canvas->bkColor = rgb & 0xFFFFFF;
}

void FillBrush(Canvas canvas, const Rect& rect, Brush brush) {
    if (brush != nullptr && !brush->hollow) FillRect(canvas, rect, 0xFF000000u | brush->rgb);
}

Brush DialogFaceBrush() {
    static BrushData face{false, kDialogFaceRgb};
    return &face;
}

}  // namespace lite

// ---- Images ---------------------------------------------------------------------------------

Image DecodePng(const void* data, size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    ByteReader reader{static_cast<const unsigned char*>(data), size, 0};
    return AdoptDecoded(cairo_image_surface_create_from_png_stream(ReadBytes, &reader));
}

Image LoadImageFile(const std::wstring& path) {
    const std::string utf8 = cairo::Utf8(path);
    if (utf8.empty()) return nullptr;
    return AdoptDecoded(cairo_image_surface_create_from_png(utf8.c_str()));
}

Image CreateImage(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* image = new ImageData;
    image->surface = surface;  // cairo zero-fills: every pixel transparent
    return image;
}

Image ImageFromBitmap(Bitmap bitmap) {
    if (bitmap == nullptr) return nullptr;
    const int32_t width = cairo_image_surface_get_width(bitmap->surface);
    const int32_t height = cairo_image_surface_get_height(bitmap->surface);
    Image image = CreateImage(width, height);
    if (image == nullptr) return nullptr;
    cairo_t* cr = cairo_create(image->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, bitmap->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return image;
}

void DestroyImage(Image image) {
    if (image == nullptr) return;
    cairo_surface_destroy(image->surface);
    delete image;
}

int32_t ImageWidth(Image image) { return image != nullptr ? cairo_image_surface_get_width(image->surface) : 0; }
int32_t ImageHeight(Image image) { return image != nullptr ? cairo_image_surface_get_height(image->surface) : 0; }

bool ReadImagePixel(Image image, int32_t x, int32_t y, uint32_t& argb) {
    uint32_t pixel = 0;
    if (image == nullptr || !ReadPixel(image->surface, x, y, pixel)) return false;
    const uint32_t a = pixel >> 24;
    if (a == 0) {
        argb = 0;
        return true;
    }
    auto unpremultiply = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
    argb = (a << 24) | (unpremultiply((pixel >> 16) & 0xFF) << 16) | (unpremultiply((pixel >> 8) & 0xFF) << 8) |
           unpremultiply(pixel & 0xFF);
    return true;
}

// ---- Bitmaps ---------------------------------------------------------------------------------

Bitmap FlattenImage(Image image, uint32_t background) {
    if (image == nullptr) return nullptr;
    Bitmap bitmap = CreateBitmap(ImageWidth(image), ImageHeight(image));
    if (bitmap == nullptr) return nullptr;
    cairo_t* cr = cairo_create(bitmap->surface);
    SetSourceRgb(cr, background & 0xFFFFFF);
    cairo_paint(cr);
    cairo_set_source_surface(cr, image->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return bitmap;
}

Bitmap CreateBitmap(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* bitmap = new BitmapData;
    bitmap->surface = surface;
    return bitmap;
}

void DestroyBitmap(Bitmap bitmap) {
    if (bitmap == nullptr) return;
    cairo_surface_destroy(bitmap->surface);
    delete bitmap;
}

bool GetBitmapSize(Bitmap bitmap, int32_t& width, int32_t& height) {
    if (bitmap == nullptr) return false;
    width = cairo_image_surface_get_width(bitmap->surface);
    height = cairo_image_surface_get_height(bitmap->surface);
    return true;
}

bool ReadBitmapPixel(Bitmap bitmap, int32_t x, int32_t y, uint32_t& argb) {
    uint32_t pixel = 0;
    if (bitmap == nullptr || !ReadPixel(bitmap->surface, x, y, pixel)) return false;
    argb = 0xFF000000u | (pixel & 0xFFFFFF);
    return true;
}

// ---- Canvas ----------------------------------------------------------------------------------

Canvas CreateCanvas(Bitmap target) {
    return target != nullptr ? cairo::NewCanvas(target->surface, 0, 0, nullptr) : nullptr;
}

Canvas CreateCanvas(Image target) {
    return target != nullptr ? cairo::NewCanvas(target->surface, 0, 0, nullptr) : nullptr;
}

void DeleteCanvas(Canvas canvas) {
    if (canvas == nullptr) return;
    if (canvas->clip != nullptr) cairo_region_destroy(canvas->clip);
    delete canvas;
}

Point SetViewportOrigin(Canvas canvas, int32_t x, int32_t y) {
    if (canvas == nullptr) return Point{};
    const Point previous{canvas->viewportX, canvas->viewportY};
    canvas->viewportX = x;
    canvas->viewportY = y;
    return previous;
}

bool StretchCopy(Canvas canvas, const Rect& dest, Bitmap source) {
    if (canvas == nullptr || source == nullptr) return false;
    const int32_t width = dest.Width();
    const int32_t height = dest.Height();
    if (width == 0 || height == 0) return true;  // nothing to cover
    const int32_t sourceWidth = cairo_image_surface_get_width(source->surface);
    const int32_t sourceHeight = cairo_image_surface_get_height(source->surface);
    cairo_t* cr = cairo::BeginDrawing(canvas);
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
    cairo_set_source_surface(cr, source->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, sourceWidth, sourceHeight);
    cairo_fill(cr);
    cairo_destroy(cr);
    return true;
}

bool BlitRect(Canvas dest, int32_t x, int32_t y, int32_t width, int32_t height, Canvas source, int32_t sx,
              int32_t sy) {
    if (dest == nullptr || source == nullptr || width <= 0 || height <= 0) return false;
    cairo_t* cr = cairo::BeginDrawing(dest);
    const int32_t sourceDeviceX = sx + source->deviceX + source->viewportX;
    const int32_t sourceDeviceY = sy + source->deviceY + source->viewportY;
    cairo_set_source_surface(cr, source->surface, x - sourceDeviceX, y - sourceDeviceY);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    return true;
}

void FillRect(Canvas canvas, const Rect& rect, uint32_t argb) {
    if (canvas == nullptr || rect.IsEmpty()) return;
    cairo_t* cr = cairo::BeginDrawing(canvas);
    SetSourceArgb(cr, argb);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(cr);
    cairo_destroy(cr);
}

Texture CreateTexture(Image image) {
    if (image == nullptr) return nullptr;
    auto* texture = new TextureData;
    texture->surface = cairo_surface_reference(image->surface);
    return texture;
}

void DestroyTexture(Texture texture) {
    if (texture == nullptr) return;
    cairo_surface_destroy(texture->surface);
    delete texture;
}

void FillRect(Canvas canvas, const Rect& rect, Texture texture) {
    if (canvas == nullptr || texture == nullptr || rect.IsEmpty()) return;
    cairo_t* cr = cairo::BeginDrawing(canvas);
    cairo_set_source_surface(cr, texture->surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(cr);
    cairo_destroy(cr);
}

void DrawImage(Canvas canvas, Image image, int32_t x, int32_t y) {
    if (canvas == nullptr || image == nullptr) return;
    cairo_t* cr = cairo::BeginDrawing(canvas);
    cairo_set_source_surface(cr, image->surface, x, y);
    cairo_rectangle(cr, x, y, ImageWidth(image), ImageHeight(image));
    cairo_fill(cr);
    cairo_destroy(cr);
}

void DrawImageScaled(Canvas canvas, Image image, const Rect& dest) {
    if (canvas == nullptr || image == nullptr || dest.IsEmpty()) return;
    const int32_t width = ImageWidth(image);
    const int32_t height = ImageHeight(image);
    cairo_t* cr = cairo::BeginDrawing(canvas);
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, static_cast<double>(dest.Width()) / width, static_cast<double>(dest.Height()) / height);
    cairo_set_source_surface(cr, image->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
}

int SetBkMode(Canvas canvas, int mode) {
    if (canvas == nullptr) return 0;
    const int previous = canvas->bkMode;
    canvas->bkMode = mode;
    return previous;
}

uint32_t SetTextColor(Canvas canvas, uint32_t rgb) {
    if (canvas == nullptr) return 0;
    const uint32_t previous = canvas->textColor;
    canvas->textColor = rgb & 0xFFFFFF;
    return previous;
}

// ---- Fonts and brushes -------------------------------------------------------------------------

Font CreateFontFor(const LogFont& font) {
    PangoFontDescription* description = pango_font_description_new();
    const std::string face = cairo::Utf8(font.faceName);
    if (!face.empty()) pango_font_description_set_family(description, face.c_str());
    // A negative height is the character (em) height in pixels; a positive one the cell height,
    // which for these faces is close enough to the same size.
    const int32_t pixels = font.height == 0 ? 12 : (font.height < 0 ? -font.height : font.height);
    pango_font_description_set_absolute_size(description, static_cast<double>(pixels) * PANGO_SCALE);
    if (font.weight > 0) pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    auto* data = new FontData;
    data->description = description;
    return data;
}

void DeleteFont(Font font) {
    if (font == nullptr) return;
    pango_font_description_free(font->description);
    delete font;
}

Brush NullBrush() {
    static BrushData hollow{true, 0};
    return &hollow;
}

}  // namespace tk
