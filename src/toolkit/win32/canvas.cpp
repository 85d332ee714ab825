// The Win32 backend's 2D half: PNG decoding and alpha drawing with GDI+, opaque bitmaps and
// stretch copies with GDI, fonts by CreateFontIndirectW.
// A canvas is a device context. Those the toolkit makes itself are registered with what they
// draw into: a bitmap selected into a memory DC, or a GDI+ image, whose drawing goes through
// a GDI+ graphics object on the image (a memory DC then stands for it as the handle).
#include "toolkit/win32/backend.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace tk {
namespace {

namespace gp = Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpBrush;
using Gdiplus::GpGraphics;
using Gdiplus::GpImage;
using Gdiplus::GpSolidFill;
using Gdiplus::GpTexture;

static_assert(sizeof(Rect) == sizeof(RECT) && sizeof(Point) == sizeof(POINT), "the toolkit's shapes are the system's");

GpBitmap* Gp(Image image) { return reinterpret_cast<GpBitmap*>(image); }
Image ImageOf(GpBitmap* bitmap) { return reinterpret_cast<Image>(bitmap); }
HBITMAP Hbm(Bitmap bitmap) { return reinterpret_cast<HBITMAP>(bitmap); }
Bitmap BitmapOf(HBITMAP bitmap) { return reinterpret_cast<Bitmap>(bitmap); }
GpTexture* Gp(Texture texture) { return reinterpret_cast<GpTexture*>(texture); }

// ---- GDI+ start-up ------------------------------------------------------------------------------

platform::Mutex g_gdiplusLock;
bool g_gdiplusRunning = false;
ULONG_PTR g_processToken = 0;  // Initialize's start-up
bool g_lazyStarted = false;    // one started by an image call that came first; kept to the end

Gdiplus::GdiplusStartupInput StartupInput() {
    // Version 1, no debug callback, background thread and external codecs not suppressed.
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    return input;
}

// ---- Registered canvases -------------------------------------------------------------------------

struct Target {
    HBITMAP bitmap = nullptr;  // selected into the DC
    HGDIOBJ previous = nullptr;
    GpBitmap* image = nullptr;  // drawn through `graphics`
    GpGraphics* graphics = nullptr;
    Point viewport;
};

platform::Mutex g_canvasLock;
std::unordered_map<HDC, Target>& Targets() {
    static auto* targets = new std::unordered_map<HDC, Target>;  // lives to the process end
    return *targets;
}

bool FindTarget(HDC dc, Target& out) {
    platform::LockGuard guard(g_canvasLock);
    const auto it = Targets().find(dc);
    if (it == Targets().end()) return false;
    out = it->second;
    return true;
}

// GDI reads a bitmap's bits only while no DC holds it: one of our canvases gives it up for the call.
template <typename Call>
auto WithBitmapFree(HBITMAP bitmap, Call call) -> decltype(call()) {
    HDC holder = nullptr;
    HGDIOBJ previous = nullptr;
    {
        platform::LockGuard guard(g_canvasLock);
        for (const auto& entry : Targets()) {
            if (entry.second.bitmap == bitmap) {
                holder = entry.first;
                previous = entry.second.previous;
                break;
            }
        }
    }
    if (holder != nullptr) ::SelectObject(holder, previous);
    auto result = call();
    if (holder != nullptr) ::SelectObject(holder, bitmap);
    return result;
}

// A GDI+ graphics object for one drawing call: the image's own, or a new one on the DC.
class Drawing {
public:
    explicit Drawing(Canvas canvas) {
        if (canvas == nullptr) return;
        win32::EnsureGdiplus();
        Target target;
        if (FindTarget(win32::Dc(canvas), target) && target.graphics != nullptr) {
            m_graphics = target.graphics;
            return;
        }
        if (gp::GdipCreateFromHDC(win32::Dc(canvas), &m_graphics) == Gdiplus::Ok) {
            m_owned = true;
        } else {
            m_graphics = nullptr;
        }
    }
    ~Drawing() {
        if (m_owned) gp::GdipDeleteGraphics(m_graphics);
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    GpGraphics* get() const { return m_graphics; }

private:
    GpGraphics* m_graphics = nullptr;
    bool m_owned = false;
};

// The graphics object's settings for a plain copy of pixels, put back afterwards.
class PlainCopy {
public:
    explicit PlainCopy(GpGraphics* graphics) : m_graphics(graphics) {
        gp::GdipGetCompositingMode(m_graphics, &m_compositing);
        gp::GdipGetInterpolationMode(m_graphics, &m_interpolation);
        gp::GdipGetPixelOffsetMode(m_graphics, &m_offset);
        gp::GdipSetCompositingMode(m_graphics, Gdiplus::CompositingModeSourceCopy);
        gp::GdipSetInterpolationMode(m_graphics, Gdiplus::InterpolationModeNearestNeighbor);
        gp::GdipSetPixelOffsetMode(m_graphics, Gdiplus::PixelOffsetModeHalf);
    }
    ~PlainCopy() {
        gp::GdipSetCompositingMode(m_graphics, m_compositing);
        gp::GdipSetInterpolationMode(m_graphics, m_interpolation);
        gp::GdipSetPixelOffsetMode(m_graphics, m_offset);
    }
    PlainCopy(const PlainCopy&) = delete;
    PlainCopy& operator=(const PlainCopy&) = delete;

private:
    GpGraphics* m_graphics;
    Gdiplus::CompositingMode m_compositing = Gdiplus::CompositingModeSourceOver;
    Gdiplus::InterpolationMode m_interpolation = Gdiplus::InterpolationModeDefault;
    Gdiplus::PixelOffsetMode m_offset = Gdiplus::PixelOffsetModeDefault;
};

bool BitmapSize(HBITMAP bitmap, int32_t& width, int32_t& height) {
    BITMAP info{};
    if (bitmap == nullptr || ::GetObjectW(bitmap, sizeof info, &info) != static_cast<int>(sizeof info)) return false;
    width = info.bmWidth;
    height = info.bmHeight;
    return true;
}

// A GDI+ copy of a device bitmap (opaque), for drawing it into an image.
GpBitmap* GdiplusCopyOf(HBITMAP bitmap) {
    GpBitmap* copy = nullptr;
    const Gdiplus::Status status =
        WithBitmapFree(bitmap, [&] { return gp::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &copy); });
    return status == Gdiplus::Ok ? copy : nullptr;
}

int32_t Width(GpBitmap* image) {
    UINT width = 0;
    gp::GdipGetImageWidth(image, &width);
    return static_cast<int32_t>(width);
}

int32_t Height(GpBitmap* image) {
    UINT height = 0;
    gp::GdipGetImageHeight(image, &height);
    return static_cast<int32_t>(height);
}

bool IsPng(const void* data, size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

COLORREF ColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
uint32_t RgbOf(COLORREF color) {
    return (static_cast<uint32_t>(GetRValue(color)) << 16) | (static_cast<uint32_t>(GetGValue(color)) << 8) |
           GetBValue(color);
}

}  // namespace

namespace win32 {

void EnsureGdiplus() {
    platform::LockGuard guard(g_gdiplusLock);
    if (g_gdiplusRunning) return;
    ULONG_PTR token = 0;
    const Gdiplus::GdiplusStartupInput input = StartupInput();
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
        g_lazyStarted = true;
        g_gdiplusRunning = true;
    }
}

void StartGdiplus() {
    platform::LockGuard guard(g_gdiplusLock);
    const Gdiplus::GdiplusStartupInput input = StartupInput();
    if (Gdiplus::GdiplusStartup(&g_processToken, &input, nullptr) == Gdiplus::Ok) g_gdiplusRunning = true;
}

void StopGdiplus() {
    platform::LockGuard guard(g_gdiplusLock);
    if (g_processToken == 0) return;
    Gdiplus::GdiplusShutdown(g_processToken);
    g_processToken = 0;
    g_gdiplusRunning = g_lazyStarted;
}

}  // namespace win32

// ---- Images -------------------------------------------------------------------------------------

Image DecodePng(const void* data, size_t size) {
    if (data == nullptr || !IsPng(data, size)) return nullptr;
    win32::EnsureGdiplus();
    // The bytes go into a movable memory block that a stream owns from then on; the decoded
    // image holds its own reference to the stream for as long as it lives.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return nullptr;
    void* bytes = ::GlobalLock(block);
    if (bytes == nullptr) {
        ::GlobalFree(block);
        return nullptr;
    }
    std::memcpy(bytes, data, size);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    if (::CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK || stream == nullptr) {
        ::GlobalFree(block);
        return nullptr;
    }
    GpBitmap* bitmap = nullptr;
    if (gp::GdipCreateBitmapFromStream(stream, &bitmap) != Gdiplus::Ok) bitmap = nullptr;
    stream->Release();
    return ImageOf(bitmap);
}

Image LoadImageFile(const std::wstring& path) {
    if (path.empty()) return nullptr;
    win32::EnsureGdiplus();
    GpBitmap* bitmap = nullptr;
    if (gp::GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok) return nullptr;
    return ImageOf(bitmap);
}

Image CreateImage(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    win32::EnsureGdiplus();
    GpBitmap* bitmap = nullptr;
    if (gp::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap) != Gdiplus::Ok) {
        return nullptr;
    }
    GpGraphics* graphics = nullptr;
    if (gp::GdipGetImageGraphicsContext(bitmap, &graphics) == Gdiplus::Ok) {
        gp::GdipGraphicsClear(graphics, 0);
        gp::GdipDeleteGraphics(graphics);
    }
    return ImageOf(bitmap);
}

Image ImageFromBitmap(Bitmap bitmap) {
    if (bitmap == nullptr) return nullptr;
    win32::EnsureGdiplus();
    return ImageOf(GdiplusCopyOf(Hbm(bitmap)));
}

void DestroyImage(Image image) {
    if (image != nullptr) gp::GdipDisposeImage(Gp(image));
}

int32_t ImageWidth(Image image) { return image != nullptr ? Width(Gp(image)) : 0; }
int32_t ImageHeight(Image image) { return image != nullptr ? Height(Gp(image)) : 0; }

bool ReadImagePixel(Image image, int32_t x, int32_t y, uint32_t& argb) {
    if (image == nullptr || x < 0 || y < 0 || x >= ImageWidth(image) || y >= ImageHeight(image)) return false;
    Gdiplus::ARGB pixel = 0;
    if (gp::GdipBitmapGetPixel(Gp(image), x, y, &pixel) != Gdiplus::Ok) return false;
    argb = pixel;
    return true;
}

// ---- Bitmaps ------------------------------------------------------------------------------------

Bitmap FlattenImage(Image image, uint32_t background) {
    if (image == nullptr) return nullptr;
    HBITMAP flat = nullptr;
    if (gp::GdipCreateHBITMAPFromBitmap(Gp(image), &flat, background) != Gdiplus::Ok) return nullptr;
    return BitmapOf(flat);
}

Bitmap CreateBitmap(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    ::ReleaseDC(nullptr, screen);
    return BitmapOf(bitmap);
}

void DestroyBitmap(Bitmap bitmap) {
    if (bitmap != nullptr) ::DeleteObject(Hbm(bitmap));
}

bool GetBitmapSize(Bitmap bitmap, int32_t& width, int32_t& height) { return BitmapSize(Hbm(bitmap), width, height); }

bool ReadBitmapPixel(Bitmap bitmap, int32_t x, int32_t y, uint32_t& argb) {
    int32_t width = 0;
    int32_t height = 0;
    if (!BitmapSize(Hbm(bitmap), width, height) || x < 0 || y < 0 || x >= width || y >= height) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    HDC screen = ::GetDC(nullptr);
    const int rows = WithBitmapFree(Hbm(bitmap), [&] {
        return ::GetDIBits(screen, Hbm(bitmap), 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    });
    ::ReleaseDC(nullptr, screen);
    if (rows != height) return false;
    argb = 0xFF000000u | (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] & 0xFFFFFFu);
    return true;
}

// ---- Canvas -------------------------------------------------------------------------------------

Canvas CreateCanvas(Bitmap target) {
    if (target == nullptr) return nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    if (dc == nullptr) return nullptr;
    HGDIOBJ previous = ::SelectObject(dc, Hbm(target));
    if (previous == nullptr || previous == HGDI_ERROR) {
        ::DeleteDC(dc);
        return nullptr;
    }
    Target entry;
    entry.bitmap = Hbm(target);
    entry.previous = previous;
    platform::LockGuard guard(g_canvasLock);
    Targets()[dc] = entry;
    return win32::CanvasOf(dc);
}

Canvas CreateCanvas(Image target) {
    if (target == nullptr) return nullptr;
    win32::EnsureGdiplus();
    GpGraphics* graphics = nullptr;
    if (gp::GdipGetImageGraphicsContext(Gp(target), &graphics) != Gdiplus::Ok) return nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        gp::GdipDeleteGraphics(graphics);
        return nullptr;
    }
    Target entry;
    entry.image = Gp(target);
    entry.graphics = graphics;
    platform::LockGuard guard(g_canvasLock);
    Targets()[dc] = entry;
    return win32::CanvasOf(dc);
}

void DeleteCanvas(Canvas canvas) {
    if (canvas == nullptr) return;
    HDC dc = win32::Dc(canvas);
    Target target;
    {
        platform::LockGuard guard(g_canvasLock);
        const auto it = Targets().find(dc);
        if (it == Targets().end()) return;  // not ours: the system's DCs are released by their owners
        target = it->second;
        Targets().erase(it);
    }
    if (target.bitmap != nullptr) ::SelectObject(dc, target.previous);
    if (target.graphics != nullptr) gp::GdipDeleteGraphics(target.graphics);
    ::DeleteDC(dc);
}

Point SetViewportOrigin(Canvas canvas, int32_t x, int32_t y) {
    if (canvas == nullptr) return Point{};
    POINT previous{};
    ::SetViewportOrgEx(win32::Dc(canvas), x, y, &previous);
    platform::LockGuard guard(g_canvasLock);
    const auto it = Targets().find(win32::Dc(canvas));
    if (it != Targets().end() && it->second.graphics != nullptr) {
        // An image's graphics object knows no DC origin: the same shift as its transform.
        it->second.viewport = Point{x, y};
        gp::GdipResetWorldTransform(it->second.graphics);
        gp::GdipTranslateWorldTransform(it->second.graphics, static_cast<Gdiplus::REAL>(x),
                                        static_cast<Gdiplus::REAL>(y), Gdiplus::MatrixOrderPrepend);
    }
    return Point{previous.x, previous.y};
}

bool StretchCopy(Canvas canvas, const Rect& dest, Bitmap source) {
    if (canvas == nullptr || source == nullptr) return false;
    int32_t width = 0;
    int32_t height = 0;
    if (!BitmapSize(Hbm(source), width, height)) return false;
    if (dest.Width() == 0 || dest.Height() == 0) return true;  // nothing to cover
    HDC target = win32::Dc(canvas);
    Target registered;
    if (FindTarget(target, registered) && registered.graphics != nullptr) {
        GpBitmap* copy = GdiplusCopyOf(Hbm(source));
        if (copy == nullptr) return false;
        PlainCopy mode(registered.graphics);
        const bool drawn = gp::GdipDrawImageRectRectI(registered.graphics, copy, dest.left, dest.top, dest.Width(),
                                                      dest.Height(), 0, 0, width, height, Gdiplus::UnitPixel, nullptr,
                                                      nullptr, nullptr) == Gdiplus::Ok;
        gp::GdipDisposeImage(copy);
        return drawn;
    }
    HDC memory = ::CreateCompatibleDC(target);
    if (memory == nullptr) return false;
    const bool drawn = WithBitmapFree(Hbm(source), [&] {
        HGDIOBJ previous = ::SelectObject(memory, Hbm(source));
        if (previous == nullptr || previous == HGDI_ERROR) return false;
        const BOOL copied =
            ::StretchBlt(target, dest.left, dest.top, dest.Width(), dest.Height(), memory, 0, 0, width, height, SRCCOPY);
        ::SelectObject(memory, previous);
        return copied != FALSE;
    });
    ::DeleteDC(memory);
    return drawn;
}

bool BlitRect(Canvas dest, int32_t x, int32_t y, int32_t width, int32_t height, Canvas source, int32_t sx,
              int32_t sy) {
    if (dest == nullptr || source == nullptr || width <= 0 || height <= 0) return false;
    HDC destDc = win32::Dc(dest);
    HDC sourceDc = win32::Dc(source);
    Target sourceTarget;
    Target destTarget;
    const bool sourceIsImage = FindTarget(sourceDc, sourceTarget) && sourceTarget.image != nullptr;
    const bool destIsImage = FindTarget(destDc, destTarget) && destTarget.image != nullptr;
    if (!sourceIsImage && !destIsImage) {
        return ::BitBlt(destDc, x, y, width, height, sourceDc, sx, sy, SRCCOPY) != FALSE;
    }
    if (sourceIsImage) {
        // The source's logical point lands on its image where its origin puts it.
        Drawing drawing(dest);
        if (drawing.get() == nullptr) return false;
        PlainCopy mode(drawing.get());
        return gp::GdipDrawImageRectRectI(drawing.get(), sourceTarget.image, x, y, width, height,
                                          sx + sourceTarget.viewport.x, sy + sourceTarget.viewport.y, width, height,
                                          Gdiplus::UnitPixel, nullptr, nullptr, nullptr) == Gdiplus::Ok;
    }
    // Into an image from a DC: through a device bitmap of the piece.
    HDC memory = ::CreateCompatibleDC(sourceDc);
    HBITMAP piece = ::CreateCompatibleBitmap(sourceDc, width, height);
    bool drawn = false;
    if (memory != nullptr && piece != nullptr) {
        HGDIOBJ previous = ::SelectObject(memory, piece);
        const BOOL copied = ::BitBlt(memory, 0, 0, width, height, sourceDc, sx, sy, SRCCOPY);
        ::SelectObject(memory, previous);
        GpBitmap* copy = copied != FALSE ? GdiplusCopyOf(piece) : nullptr;
        if (copy != nullptr) {
            PlainCopy mode(destTarget.graphics);
            drawn = gp::GdipDrawImageRectRectI(destTarget.graphics, copy, x, y, width, height, 0, 0, width, height,
                                               Gdiplus::UnitPixel, nullptr, nullptr, nullptr) == Gdiplus::Ok;
            gp::GdipDisposeImage(copy);
        }
    }
    if (piece != nullptr) ::DeleteObject(piece);
    if (memory != nullptr) ::DeleteDC(memory);
    return drawn;
}

void FillRect(Canvas canvas, const Rect& rect, uint32_t argb) {
    if (rect.IsEmpty()) return;
    Drawing drawing(canvas);
    if (drawing.get() == nullptr) return;
    GpSolidFill* brush = nullptr;
    if (gp::GdipCreateSolidFill(argb, &brush) != Gdiplus::Ok) return;
    gp::GdipFillRectangleI(drawing.get(), brush, rect.left, rect.top, rect.Width(), rect.Height());
    gp::GdipDeleteBrush(brush);
}

Texture CreateTexture(Image image) {
    if (image == nullptr) return nullptr;
    GpTexture* texture = nullptr;
    if (gp::GdipCreateTexture(Gp(image), Gdiplus::WrapModeTile, &texture) != Gdiplus::Ok) return nullptr;
    return reinterpret_cast<Texture>(texture);
}

void DestroyTexture(Texture texture) {
    if (texture != nullptr) gp::GdipDeleteBrush(Gp(texture));
}

void FillRect(Canvas canvas, const Rect& rect, Texture texture) {
    if (texture == nullptr || rect.IsEmpty()) return;
    Drawing drawing(canvas);
    if (drawing.get() == nullptr) return;
    gp::GdipFillRectangleI(drawing.get(), Gp(texture), rect.left, rect.top, rect.Width(), rect.Height());
}

void DrawImage(Canvas canvas, Image image, int32_t x, int32_t y) {
    if (image == nullptr) return;
    Drawing drawing(canvas);
    if (drawing.get() == nullptr) return;
    // Sized in pixels: an image's own resolution must not scale it.
    gp::GdipDrawImageRectI(drawing.get(), Gp(image), x, y, ImageWidth(image), ImageHeight(image));
}

void DrawImageScaled(Canvas canvas, Image image, const Rect& dest) {
    if (image == nullptr || dest.IsEmpty()) return;
    Drawing drawing(canvas);
    if (drawing.get() == nullptr) return;
    gp::GdipDrawImageRectRectI(drawing.get(), Gp(image), dest.left, dest.top, dest.Width(), dest.Height(), 0, 0,
                               ImageWidth(image), ImageHeight(image), Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
}

int SetBkMode(Canvas canvas, int mode) { return canvas != nullptr ? ::SetBkMode(win32::Dc(canvas), mode) : 0; }

uint32_t SetTextColor(Canvas canvas, uint32_t rgb) {
    if (canvas == nullptr) return 0;
    const COLORREF previous = ::SetTextColor(win32::Dc(canvas), ColorRef(rgb));
    return previous == CLR_INVALID ? 0 : RgbOf(previous);
}

// ---- Fonts and brushes --------------------------------------------------------------------------

Font CreateFontFor(const LogFont& font) {
    LOGFONTW description{};
    description.lfHeight = font.height;
    description.lfWeight = font.weight;
    description.lfItalic = font.italic ? TRUE : FALSE;
    description.lfCharSet = font.charSet;
    const size_t length = font.faceName.size() < LF_FACESIZE - 1 ? font.faceName.size() : LF_FACESIZE - 1;
    std::memcpy(description.lfFaceName, font.faceName.data(), length * sizeof(wchar_t));
    return reinterpret_cast<Font>(::CreateFontIndirectW(&description));
}

void DeleteFont(Font font) {
    if (font != nullptr) ::DeleteObject(reinterpret_cast<HFONT>(font));
}

Brush NullBrush() { return reinterpret_cast<Brush>(::GetStockObject(NULL_BRUSH)); }

}  // namespace tk
