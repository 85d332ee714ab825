// Screenshots of the X display ($DISPLAY, e.g. Xvfb), read pixel by pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace screenshot {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};
std::string ToString(const Rgb& c);

class Image {
public:
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row-major
    // Outside the image (or of an empty one): a colour no window here draws.
    Rgb At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return Rgb{1, 2, 3};
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    bool Empty() const { return pixels.empty(); }
    // Writes the image as a PNG file (for a person to look at); false on failure.
    bool SavePng(const std::string& path) const;
    // Number of pixels of colour `c` inside the rectangle [x0,x1) x [y0,y1).
    int Count(int x0, int y0, int x1, int y1, const Rgb& c) const;
};

// The whole root window of the display; empty when no display can be opened.
Image CaptureScreen();

}  // namespace screenshot
