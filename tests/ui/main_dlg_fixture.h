// The main window as its tests open it, on either host: with a configuration endpoint that
// refuses, so the worker's only run ends at once, and the window's pixels at hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/notifications.h"
#include "common/test_seams.h"
#include "protocol/config.h"
#include "resource_ids.h"
#include "ui/images.h"
#include "ui/main_dlg.h"
#include "toolkit/ui_test_support.h"

namespace maintest {

const tk::Rect kStatusRect{50, 90, 516, 118};
const tk::Rect kBarRect{59, 150, 507, 163};
const tk::Rect kErrorRect{50, 130, 516, 170};
const tk::Rect kHelpRect{402, 250, 472, 280};
const tk::Rect kExitRect{482, 250, 552, 280};
constexpr uint32_t kFillRgb = 0x3D96FF;

// A loopback port that refuses connections for as long as the test holds it: bound, not listening.
class DeadPort {
public:
    DeadPort() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~DeadPort() {
        if (m_socket >= 0) close(m_socket);
    }
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(uitest::OpenDisplay());
        ASSERT_NE(port.Port(), 0);
        // One endpoint that refuses: the worker's only run ends at once and the window goes quiet.
        SetServerUrlsForTesting({"http://127.0.0.1:" + std::to_string(port.Port()) + "/client.php"});
        dialog = std::make_unique<CMainDlg>();
        ASSERT_NE(dialog->Create(), nullptr);
        startingText = tk::GetText(dialog->m_status);
        tk::CenterWindow(dialog->m_hWnd);
        tk::ShowWindow(dialog->m_hWnd, SW_SHOWNORMAL);
        ASSERT_TRUE(uitest::PumpUntil([this] { return tk::GetText(dialog->m_status) == kStatusExhausted; }));
        ASSERT_TRUE(uitest::Settle());
        ASSERT_TRUE(uitest::SystemWindowRect(dialog->m_hWnd, window));
    }
    void TearDown() override {
        tk::SetMessageHook(nullptr);
        dialog.reset();
    }

    tk::Rect OnScreen(const tk::Rect& client) const {
        const tk::Point p = uitest::ScreenPoint(dialog->m_hWnd, client.left, client.top);
        return tk::Rect{p.x, p.y, p.x + client.Width(), p.y + client.Height()};
    }
    // Pixels of a client rectangle that are not white.
    int Inked(const uitest::Shot& shot, const tk::Rect& client) const {
        const tk::Rect r = OnScreen(client);
        int n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) n += shot.At(x, y) != 0xFFFFFFu ? 1 : 0;
        }
        return n;
    }
    // Rows between the first and the last inked row of a client rectangle.
    int InkHeight(const uitest::Shot& shot, const tk::Rect& client) const {
        const tk::Rect r = OnScreen(client);
        int first = -1;
        int last = -1;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                if (shot.At(x, y) == 0xFFFFFFu) continue;
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
        return first < 0 ? 0 : last - first + 1;
    }
    // The bar shows `filled` blue columns, the rest is the track.
    void ExpectBar(const uitest::Shot& shot, int32_t filled) const {
        tk::OwnedBitmap track(LoadPngHBitmap(IDR_PNG_TRACK));
        const tk::Rect r = OnScreen(kBarRect);
        int wrong = 0;
        for (int32_t y = 0; y < 13; ++y) {
            for (int32_t x = 0; x < 448; ++x) {
                uint32_t trackPixel = 0;
                tk::ReadBitmapPixel(track, x, y, trackPixel);
                const uint32_t expected = x < filled ? kFillRgb : (trackPixel & 0xFFFFFF);
                wrong += shot.At(r.left + x, r.top + y) != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "bar pixels differing from " << filled << " filled columns";
    }
    void ExpectFace(const uitest::Shot& shot, const tk::Rect& client, int png) const {
        tk::OwnedImage face(LoadPngBitmap(png));
        const tk::Rect r = OnScreen(client);
        int wrong = 0;
        for (int32_t y = 0; y < 30; ++y) {
            for (int32_t x = 0; x < 70; ++x) {
                uint32_t argb = 0;
                tk::ReadImagePixel(face, x, y, argb);
                wrong += uitest::ChannelDistance(shot.At(r.left + x, r.top + y), argb & 0xFFFFFF) > 1 ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "face " << png << " at " << client.left << "," << client.top;
    }
    // Posts from the worker's side and waits until the window has handled it and repainted.
    void PostAndSettle(uint32_t message, intptr_t lParam) {
        int seen = 0;
        tk::SetMessageHook([&](const tk::Message& m) {
            if (m.window == dialog->m_hWnd && m.message == message) ++seen;
            if (hook) hook(m);
        });
        tk::Post(dialog->m_hWnd, message, 0, lParam);
        ASSERT_TRUE(uitest::PumpUntil([&] { return seen == 1; }));
        ASSERT_TRUE(uitest::Settle());
        tk::SetMessageHook(hook);
    }

    DeadPort port;
    std::unique_ptr<CMainDlg> dialog;
    std::wstring startingText;
    tk::Rect window;
    tk::MessageHook hook;  // kept across PostAndSettle
};

}  // namespace maintest
