// last-frame: grabs a window's area of the display over and over while the window shows and,
// once it hides or its process ends, saves the last frame that still showed it.
//   last-frame X Y WIDTH HEIGHT PID OUT.png
// The window counts as shown while its white surface (around the logo and the bar) is on screen.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/screenshot.h"

namespace {

screenshot::Image Crop(const screenshot::Image& screen, int x, int y, int width, int height) {
    screenshot::Image part;
    part.width = width;
    part.height = height;
    part.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) part.pixels.push_back(screen.At(x + col, y + row));
    return part;
}

bool Shown(const screenshot::Image& window) {
    const screenshot::Rgb white{255, 255, 255};
    // Client points, inside the one-pixel border.
    for (const auto& p : {std::pair{5, 5}, {300, 60}, {558, 288}, {20, 200}})
        if (window.At(1 + p.first, 1 + p.second) != white) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: last-frame X Y WIDTH HEIGHT PID OUT.png\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const pid_t pid = static_cast<pid_t>(std::atoi(argv[5]));
    const std::string out = argv[6];
    if (width <= 0 || height <= 0 || pid <= 0) {
        std::fprintf(stderr, "last-frame: bad geometry or process id\n");
        return 2;
    }
    screenshot::Image last;
    while (kill(pid, 0) == 0) {
        const screenshot::Image screen = screenshot::CaptureScreen();
        if (screen.Empty()) break;
        screenshot::Image frame = Crop(screen, x, y, width, height);
        if (Shown(frame)) {
            last = std::move(frame);
        } else if (!last.Empty()) {
            break;
        }
        usleep(2000);
    }
    if (last.Empty()) {
        std::fprintf(stderr, "last-frame: the window never showed\n");
        return 1;
    }
    return last.SavePng(out) ? 0 : 1;
}
