#pragma once

class AppState;

// The process-wide global hotkeys. `start` removes the previous key monitors
// and installs new ones; the hotkey implementation fills it in.
class GlobalHotkeyService {
public:
    static GlobalHotkeyService &shared();

    void start(AppState *appState);
    int startCount() const { return m_startCount; }

private:
    int m_startCount = 0;
};
