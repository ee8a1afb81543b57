/*
 * Gives the shared GlobalHotkeyService its two callbacks: one turns a pressed hotkey into a
 * ShellCommands command, the other shows the service's messages as a toast. Both do nothing
 * without an AppState.
 */
#include "ui/panels/PanelHotkeys.h"

#include "app/AppState.h"
#include "platform/X11WindowHints.h"
#include "services/GlobalHotkeyService.h"
#include "ui/shell/ShellCommands.h"

#include <QPointer>

namespace PanelHotkeys {

// Neither callback captures anything, so both can outlive this call.
void install()
{
    GlobalHotkeyService &service = GlobalHotkeyService::shared();
    service.setHandler([](GlobalHotkeyService::Hotkey hotkey, AppState *appState, unsigned int xTime) {
        const QPointer<AppState> app(appState);
        if (!app)
            return;
        // The key event's time makes the panel's focus request current, so
        // the window manager does not drop it as stale.
        X11WindowHints::setUserTime(xTime);
        // There is no default, so compilers that check switches over enums can warn when a Hotkey
        // is added without a command.
        switch (hotkey) {
        case GlobalHotkeyService::Hotkey::contextPanel:
            ShellCommands::perform(ShellCommands::Command::contextAssistant, app);
            break;
        case GlobalHotkeyService::Hotkey::livePanel:
            ShellCommands::perform(ShellCommands::Command::liveTranslate, app);
            break;
        case GlobalHotkeyService::Hotkey::record:
            ShellCommands::perform(ShellCommands::Command::record, app);
            break;
        }
    });
    service.setNotifier([](AppState *appState, const QString &message) {
        if (const QPointer<AppState> app(appState); app)
            app->showToast(message);
    });
}

} // namespace PanelHotkeys
