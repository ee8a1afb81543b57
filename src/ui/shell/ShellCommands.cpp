/*
 * Defines the shell's commands as plain functions over one enum: their order, their titles, their
 * keys and their effects. MainWindow builds its menu actions from all(), title() and shortcut()
 * and runs them through perform(), while isCommandKey() tests a key press against the same
 * shortcuts. Nothing is stored here; toggles read the current state from AppState just before they
 * change it.
 */
#include "ui/shell/ShellCommands.h"

#include "app/AppState.h"
#include "ui/Announcer.h"
#include "ui/shell/ServiceLinks.h"

#include <QKeyEvent>

namespace ShellCommands {

// The order is that of the menu. A command added to the enum must be added here too, or it gets no
// menu entry and isCommandKey() does not know its key.
QList<Command> all()
{
    return {Command::record,        Command::quickSearch,      Command::openModelHub,
            Command::liveTranslate, Command::contextAssistant, Command::toggleSidebar};
}

QString title(Command c, bool isRecording)
{
    switch (c) {
    case Command::record:
        return isRecording ? QStringLiteral("녹음 종료하고 받아쓰기") : QStringLiteral("새 회의 녹음");
    case Command::quickSearch: return QStringLiteral("빠른 검색");
    case Command::openModelHub: return QStringLiteral("Model Hub 열기");
    case Command::liveTranslate: return QStringLiteral("실시간 음성 통역 · Qwen3-TTS");
    case Command::contextAssistant: return QStringLiteral("회의 문맥 어시스턴트");
    case Command::toggleSidebar: return QStringLiteral("사이드바 접기/펼치기");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new command lacks a case.
    return {};
}

QKeySequence shortcut(Command c)
{
    switch (c) {
    case Command::record: return QKeySequence(Qt::CTRL | Qt::Key_R);
    case Command::quickSearch: return QKeySequence(Qt::CTRL | Qt::Key_K);
    case Command::openModelHub: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M);
    case Command::liveTranslate: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
    case Command::contextAssistant: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G);
    case Command::toggleSidebar: return QKeySequence(Qt::CTRL | Qt::Key_BracketLeft);
    }
    return {};
}

void perform(Command c, AppState *app)
{
    switch (c) {
    case Command::record:
        // Read again at this moment: only a running recording is stopped.
        if (ServiceLinks::recorderState(app).isRecording)
            app->stopRecording();
        else
            app->startNewRecording();
        break;
    case Command::quickSearch: app->setShowCommandPalette(!app->showCommandPalette()); break;
    case Command::openModelHub:
        // Said after the focus moved into the workspace (or stayed, when it
        // was shown already): the workspace a reader is in.
        app->setActiveSpace(WorkspaceSpace::models);
        Announcer::say(nullptr, QStringLiteral("Model Hub"));
        break;
    case Command::liveTranslate: ServiceLinks::toggleLiveTranslatePanel(app); break;
    case Command::contextAssistant: ServiceLinks::toggleContextPanel(app); break;
    case Command::toggleSidebar: app->setSidebarCollapsed(!app->sidebarCollapsed()); break;
    }
}

bool isCommandKey(const QKeyEvent *e)
{
    // The keypad flag is dropped because it would make an otherwise equal combination differ. The
    // other modifiers must match exactly: Ctrl+Shift+M is found as openModelHub, Ctrl+M is not.
    const QKeyCombination pressed(e->modifiers() & ~Qt::KeypadModifier, Qt::Key(e->key()));
    const QKeySequence seq(pressed);
    for (Command c : all()) {
        if (shortcut(c) == seq)
            return true;
    }
    // Quit and New Window are not in the enum; MainWindow sets their keys itself, so these two
    // must be kept equal to the ones there.
    return seq == QKeySequence(Qt::CTRL | Qt::Key_Q) || seq == QKeySequence(Qt::CTRL | Qt::Key_N);
}

} // namespace ShellCommands
