// Press-to-toggle time of the global hotkeys on an X server: 50 presses of
// the panel hotkey sent through XTest (as a keyboard would send them), each
// timed until the panel's visibility changes, beside 50 direct toggle()
// calls. The first showing, which builds the panel, is left out. Needs
// DISPLAY (an X server with XTest, e.g. Xvfb).

#include "BenchHome.h"

#include "app/AppState.h"
#include "ui/TalvikTheme.h"
#include "ui/panels/LiveTranslatePanelController.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A keyboard of its own: an X connection that sends key events through XTest.
class FakeKeyboard {
public:
    FakeKeyboard() : m_c(xcb_connect(nullptr, nullptr)), m_syms(xcb_key_symbols_alloc(m_c)) {}
    ~FakeKeyboard()
    {
        xcb_key_symbols_free(m_syms);
        xcb_disconnect(m_c);
    }
    xcb_keycode_t code(xcb_keysym_t sym)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_syms, sym);
        const xcb_keycode_t c = codes ? codes[0] : 0;
        std::free(codes);
        return c;
    }
    // Presses the keys in order and releases them in reverse.
    void chord(const std::vector<xcb_keycode_t> &codes)
    {
        for (xcb_keycode_t k : codes)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

private:
    xcb_connection_t *m_c;
    xcb_key_symbols_t *m_syms;
};

// Milliseconds until the panel's visibility differs from `before`.
double waitForChange(FloatingPanelController &c, bool before)
{
    QElapsedTimer t;
    t.start();
    while (c.isVisible() == before && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return t.nsecsElapsed() / 1e6;
}

struct Stats {
    double median = 0, p90 = 0, max = 0;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_hotkeys needs an X server (DISPLAY)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir home;
    pointHomeAt(home.path());
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);
    AppState state;
    TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
    MainWindow *w = app.openMainWindow(); // showing it grabs the hotkeys
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    FakeKeyboard keyboard;
    const std::vector<xcb_keycode_t> chord = {keyboard.code(0xffeb /* Super_L */), keyboard.code(0xffe9 /* Alt_L */),
                                              keyboard.code('t')};
    LiveTranslatePanelController &panel = LiveTranslatePanelController::shared();

    // The first showing builds the panel; not counted.
    keyboard.chord(chord);
    if (waitForChange(panel, false) >= 2000) {
        std::fprintf(stderr, "the hotkey did not show the panel (is the key taken by another program?)\n");
        return 1;
    }
    constexpr int kRuns = 50;
    std::vector<double> pressed, direct;
    for (int i = 0; i < kRuns; ++i) {
        const bool before = panel.isVisible();
        QElapsedTimer t;
        t.start();
        keyboard.chord(chord);
        waitForChange(panel, before);
        pressed.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < kRuns; ++i) {
        const bool before = panel.isVisible();
        QElapsedTimer t;
        t.start();
        panel.toggle(&state);
        waitForChange(panel, before);
        direct.push_back(t.nsecsElapsed() / 1e6);
    }
    const Stats p = stats(pressed), d = stats(direct);
    std::printf("hotkey press -> panel toggled (Super+Alt+T, %d presses): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                kRuns, p.median, p.p90, p.max);
    std::printf("direct toggle() (%d calls):                              median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                kRuns, d.median, d.p90, d.max);
    std::printf("target: median press-to-toggle under 10 ms: %s\n", p.median < 10.0 ? "met" : "NOT met");
    w->close();
    return p.median < 10.0 ? 0 : 1;
}
