// The program as a process: its loopback copy is started under the test display and driven with
// xdotool like a user would; what counts is the window it shows and how (and whether) it ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/display_test_support.h"

// After the test framework: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool Xdotool(const std::string& arguments) {
    return std::system(("timeout 30 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(const std::string& window) {
    Geometry g;
    std::istringstream lines(Output("xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// A running copy of the program, with a profile folder of its own or the one given (copies
// of one user share it).
class Program {
public:
    // `display`: an X display of its own instead of the test display.
    explicit Program(const std::string& home = std::string(), const std::string& display = std::string())
        : m_home(home), m_display(display) {
        if (m_home.empty()) {
            m_home = ::testing::TempDir() + "stub-home-XXXXXX";
            if (mkdtemp(&m_home[0]) == nullptr) m_home.clear();
        }
        m_pid = fork();
        if (m_pid == 0) {
            setenv("HOME", m_home.c_str(), 1);
            if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
            execl(STUB_TESTABLE_PROGRAM, STUB_TESTABLE_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    const std::string& Home() const { return m_home; }

    // The exit code once the process has ended; -1 while it runs.
    int Poll() {
        if (m_status >= 0 || m_pid <= 0) return m_status;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return m_status;
    }
    // Waits for the end (a guard of a minute against a hang); -1 if it never came.
    int WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Poll() < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Poll();
    }
    std::vector<std::string> VisibleWindows() const {
        std::vector<std::string> windows;
        const std::string display = m_display.empty() ? std::string() : "DISPLAY=" + m_display + " ";
        std::istringstream ids(
            Output(display + "xdotool search --onlyvisible --pid " + std::to_string(m_pid) + " 2>/dev/null"));
        std::string id;
        while (ids >> id) windows.push_back(id);
        return windows;
    }
    // Waits until the process shows `count` windows; the newest is returned.
    std::string WaitForWindows(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && Poll() < 0) {
            const std::vector<std::string> windows = VisibleWindows();
            if (windows.size() >= count) {
                for (const std::string& w : windows) {
                    if (w != m_main) return w;
                }
                return windows.back();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    }
    // Waits until exactly `count` windows are shown.
    bool WaitForWindowCount(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && Poll() < 0) {
            if (VisibleWindows().size() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string MainWindow() {
        if (m_main.empty()) m_main = WaitForWindows(1);
        return m_main;
    }
    // Presses the close glyph and gives the question that appears; empty if none did.
    std::string PressCloseGlyph() {
        const Geometry g = WindowGeometry(MainWindow());
        // The glyph's middle, (542,24) in client coordinates, inside the one-pixel border.
        if (!Xdotool("mousemove " + std::to_string(g.x + 1 + 542) + " " + std::to_string(g.y + 1 + 24) +
                     " click 1")) {
            return std::string();
        }
        return WaitForWindows(2);
    }

private:
    std::string m_home;
    std::string m_display;
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_main;
};

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(uitest::OpenDisplay()); }
};

TEST_F(ProgramProcess, ShowsItsWindowCentredAndUndecorated) {
    Program program;
    const std::string window = program.MainWindow();
    ASSERT_FALSE(window.empty()) << "no window shown";
    const Geometry g = WindowGeometry(window);
    EXPECT_EQ(g.width, 566);
    EXPECT_EQ(g.height, 296);
    std::istringstream screen(Output("xdotool getdisplaygeometry"));
    int screenWidth = 0;
    int screenHeight = 0;
    screen >> screenWidth >> screenHeight;
    // No window manager on the test display: the work area is the whole screen.
    const tk::Point centred = tk::CenteredPosition(tk::Rect{0, 0, 566, 296}, tk::Rect{0, 0, screenWidth, screenHeight});
    EXPECT_EQ(g.x, centred.x);
    EXPECT_EQ(g.y, centred.y);
    EXPECT_EQ(uitest::XWindowDecorations(std::stoul(window)), 0) << "the window asks for no decorations";

    ASSERT_TRUE(uitest::PumpUntil([&] {
        // The border, the white surface and the grey track, as the X server shows them.
        const uitest::Shot shot = uitest::Grab(tk::Rect{g.x, g.y, g.x + 566, g.y + 296});
        return shot.At(g.x, g.y) == 0x646464u && shot.At(g.x + 565, g.y + 295) == 0x646464u &&
               shot.At(g.x + 1, g.y + 1) == 0xFFFFFFu && shot.At(g.x + 1 + 283, g.y + 1 + 156) == 0xD2D4D8u;
    }));
    EXPECT_EQ(program.Poll(), -1);

    const std::string question = program.PressCloseGlyph();
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(Xdotool("windowfocus --sync " + question + " key Return"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST_F(ProgramProcess, DrawsItsWindowWithoutLoadingOpenGl) {
    // GTK leaves what its OpenGL probe found in this root-window property and skips the probe
    // while it is there; without it, the program shows whether it would probe.
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "GDK_VISUALS", False));
    XSync(display, False);
    Program program;
    const std::string window = program.MainWindow();
    ASSERT_FALSE(window.empty()) << "no window shown";
    const Geometry g = WindowGeometry(window);
    ASSERT_TRUE(uitest::PumpUntil([&] {
        const uitest::Shot shot = uitest::Grab(tk::Rect{g.x, g.y, g.x + 566, g.y + 296});
        return shot.At(g.x, g.y) == 0x646464u && shot.At(g.x + 1 + 283, g.y + 1 + 156) == 0xD2D4D8u;
    }));
    // The toolkit would have opened these by now had it probed OpenGL at start-up.
    std::istringstream maps(Output("cat /proc/" + std::to_string(program.Pid()) + "/maps"));
    std::string line;
    size_t lines = 0;
    while (std::getline(maps, line)) {
        ++lines;
        for (const char* library : {"libGL", "libEGL", "libGLX", "libLLVM", "_dri.so", "libgallium"}) {
            EXPECT_EQ(line.find(library), std::string::npos) << line;
        }
    }
    EXPECT_GT(lines, 50u) << "the program's mappings were read";
    kill(program.Pid(), SIGTERM);
}

TEST_F(ProgramProcess, CloseQuestionCancelKeepsItRunningAndOkEndsItWithZero) {
    Program program;
    ASSERT_FALSE(program.MainWindow().empty());
    const std::string first = program.PressCloseGlyph();
    ASSERT_FALSE(first.empty()) << "no question shown";
    ASSERT_TRUE(Xdotool("windowfocus --sync " + first + " key Escape"));
    // The question goes, the window stays and answers the next press.
    ASSERT_TRUE(program.WaitForWindowCount(1)) << "the question did not go";
    EXPECT_EQ(program.Poll(), -1);
    EXPECT_EQ(program.VisibleWindows(), std::vector<std::string>{program.MainWindow()});
    const std::string second = program.PressCloseGlyph();
    ASSERT_FALSE(second.empty()) << "the window no longer answers after Cancel";
    EXPECT_NE(second, first);
    ASSERT_TRUE(Xdotool("windowfocus --sync " + second + " key Return"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST_F(ProgramProcess, EscEnterAndAltF4DoNotCloseTheWindow) {
    Program program;
    const std::string window = program.MainWindow();
    ASSERT_FALSE(window.empty());
    for (const char* key : {"Escape", "Return", "alt+F4"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(Xdotool("windowfocus --sync " + window + " key " + key));
    }
    // Input is handled in order: the question of a later press proves the keys were handled.
    const std::string question = program.PressCloseGlyph();
    ASSERT_FALSE(question.empty()) << "the window went away";
    EXPECT_EQ(program.Poll(), -1);
    EXPECT_NE(question, window);
    ASSERT_TRUE(Xdotool("windowfocus --sync " + question + " key Return"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST_F(ProgramProcess, SecondCopyEndsAtOnceWithZeroAndLeavesTheFirstAlone) {
    Program first;
    const std::string window = first.MainWindow();
    ASSERT_FALSE(window.empty());
    {
        Program second(first.Home());
        EXPECT_EQ(second.WaitForExit(), 0);
    }
    EXPECT_EQ(first.Poll(), -1);
    EXPECT_EQ(first.VisibleWindows(), std::vector<std::string>{window});
    const std::string question = first.PressCloseGlyph();
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(Xdotool("windowfocus --sync " + question + " key Return"));
    EXPECT_EQ(first.WaitForExit(), 0);
}

// The display the program shows its window on goes away under it (the X server ends): the
// program ends with 0, as every end of it does.
TEST_F(ProgramProcess, EndsWithZeroWhenItsDisplayGoesAway) {
    // A private X server, so that the shared test display stays.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "no private X server";

    Program program(std::string(), ":" + number);
    const bool shown = !program.MainWindow().empty();
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
