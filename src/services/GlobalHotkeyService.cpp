#include "services/GlobalHotkeyService.h"

GlobalHotkeyService &GlobalHotkeyService::shared()
{
    static GlobalHotkeyService instance;
    return instance;
}

void GlobalHotkeyService::start(AppState *appState)
{
    (void)appState;
    ++m_startCount;
}
