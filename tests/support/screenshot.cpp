// Reads the root window through Xlib; with no compositor under Xvfb that is what is on screen.
#include "support/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <unistd.h>

#include <cstdio>

namespace screenshot {

std::string ToString(const Rgb& c) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
    return text;
}

namespace {

// Counts the zero bits below a channel's mask: 0xff0000 gives 16, 0x00ff00 gives 8. The zero test
// ends the loop for an empty mask, which gives 0.
int Shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

namespace {

// One connection for the whole test program: opening one per capture can fail now and then
// when captures come fast, and a failed capture would read as a blank screen.
Display* TheDisplay() {
    // Stays open until the program ends. While it is null, the next call tries again, up to 50
    // times 100 ms, about five seconds.
    static Display* display = nullptr;
    for (int attempt = 0; display == nullptr && attempt < 50; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) usleep(100 * 1000);
    }
    return display;
}

// Copies the root window into an Image. A failed Xlib call returns the empty image, which
// CaptureScreen takes as the sign to try again.
Image Capture(Display* display) {
    Image image;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, root, &attributes) == 0) return image;
    XImage* x = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (x == nullptr) return image;
    image.width = x->width;
    image.height = x->height;
    image.pixels.resize(static_cast<size_t>(x->width) * static_cast<size_t>(x->height));
    const int rs = Shift(x->red_mask), gs = Shift(x->green_mask), bs = Shift(x->blue_mask);
    for (int row = 0; row < x->height; ++row) {
        for (int col = 0; col < x->width; ++col) {
            // XGetPixel hides the depth and byte order of the server's image, so the three masks
            // are enough to split the value.
            const unsigned long p = XGetPixel(x, col, row);
            Rgb& c = image.pixels[static_cast<size_t>(row) * static_cast<size_t>(x->width) + static_cast<size_t>(col)];
            // The channel is moved down but not scaled, so full intensity reads as 255 when the
            // mask is eight bits wide.
            c.r = static_cast<uint8_t>((p & x->red_mask) >> rs);
            c.g = static_cast<uint8_t>((p & x->green_mask) >> gs);
            c.b = static_cast<uint8_t>((p & x->blue_mask) >> bs);
        }
    }
    XDestroyImage(x);
    return image;
}

}  // namespace

Image CaptureScreen() {
    Display* display = TheDisplay();
    if (display == nullptr) return Image{};
    // Up to 20 captures 50 ms apart, so about a second passes before the caller gets an empty
    // image.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Image image = Capture(display);
        if (!image.Empty()) return image;
        usleep(50 * 1000);
    }
    return Image{};
}

bool Image::SavePng(const std::string& path) const {
    if (Empty()) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Cairo may pad its rows, so a row is found by the stride in bytes and not by width * 4.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const Rgb c = At(x, y);
            // RGB24 keeps a pixel in a native 32-bit word with red in bits 16 to 23: (255,128,0)
            // becomes 0x00ff8000.
            row[x] = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
        }
    }
    // The pixels were written behind cairo's back; this tells it to drop anything it cached about
    // the surface.
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Goes through At, so a rectangle may reach past the image: the outside pixels compare as (1,2,3).
// A rectangle with x1 <= x0 or y1 <= y0 counts 0.
int Image::Count(int x0, int y0, int x1, int y1, const Rgb& c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (At(x, y) == c) ++n;
    return n;
}

}  // namespace screenshot
