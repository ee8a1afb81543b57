/*
 * Maps a rail tool to a newly built content widget, passing `app` and `parent` on to it, and
 * answers nullptr for the four tools that have none here.
 */
#include "ui/rail/PopoverContents.h"

#include "ui/rail/BarSettingsPopoverContent.h"
#include "ui/rail/CalendarPopoverContent.h"
#include "ui/rail/MemoryPopoverContent.h"
#include "ui/rail/RecordPopoverContent.h"

QWidget *makePopoverContent(EdgeBarTool tool, AppState *app, QWidget *parent)
{
    // There is no default label, so a compiler with switch warnings on reports a newly added tool
    // that this list lacks.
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
    case EdgeBarTool::voice:
    case EdgeBarTool::clipboard:
    case EdgeBarTool::tray:
        return nullptr;
    }
    return nullptr;
}
