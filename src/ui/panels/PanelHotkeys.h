#pragma once

// Installs what the global hotkeys do: the two floating panels and the
// recording command, the same commands as the menu's, and the notice when
// another program holds a combination.
namespace PanelHotkeys {
void install();
}
