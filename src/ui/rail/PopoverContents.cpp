#include "ui/rail/PopoverContents.h"

#include "ui/rail/BarSettingsPopoverContent.h"
#include "ui/rail/CalendarPopoverContent.h"
#include "ui/rail/ClipboardPopoverContent.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/rail/MemoryPopoverContent.h"
#include "ui/rail/NotesPopoverContent.h"
#include "ui/rail/RecordPopoverContent.h"
#include "ui/rail/TrayPopoverContent.h"
#include "ui/rail/VoicePopoverContent.h"

QWidget *makePopoverContent(EdgeBarTool tool, AppState *app, QWidget *parent)
{
    switch (tool) {
    case EdgeBarTool::calendar:
        return new CalendarPopoverContent(app, parent);
    case EdgeBarTool::record:
        return new RecordPopoverContent(app, parent);
    case EdgeBarTool::memory:
        return new MemoryPopoverContent(app, parent);
    case EdgeBarTool::settings:
        return new BarSettingsPopoverContent(app, parent);
    case EdgeBarTool::notes:
        return new NotesPopoverContent(
            app, [] { EdgeRailWindows::shared().bringMainWindowForward(); }, parent);
    case EdgeBarTool::clipboard:
        return new ClipboardPopoverContent(app, parent);
    case EdgeBarTool::tray:
        return new TrayPopoverContent(app, parent);
    case EdgeBarTool::voice:
        return new VoicePopoverContent(app, parent);
    }
    return nullptr;
}
