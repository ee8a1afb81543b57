#include "ui/shell/TalvikMacApp.h"

#include "app/AppState.h"
#include "platform/SessionBus.h"
#include "ui/FirstPaint.h"
#include "ui/panels/PanelHotkeys.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/shell/ShellCommands.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

namespace {

// Text fields claim some Ctrl keys for editing (Ctrl+K deletes to the end
// of the line); the application's command keys must reach the menu instead.
class CommandKeyGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::ShortcutOverride
            && (qobject_cast<QLineEdit *>(o) || qobject_cast<QTextEdit *>(o) || qobject_cast<QPlainTextEdit *>(o)
                || qobject_cast<QAbstractSpinBox *>(o))
            && ShellCommands::isCommandKey(static_cast<QKeyEvent *>(e))) {
            e->ignore();
            return true;
        }
        return false;
    }
};

// A held key is repeated by the window system as a release and a press at
// the same time; Qt marks the press as a repeat only when it finds both
// waiting at once, which a busy machine does not always give it. A command
// key (one that starts, stops, opens or toggles) runs its command once per
// press: its repeats, marked or not, go nowhere.
class HeldKeyGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::KeyRelease && type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return false;
        auto *k = static_cast<QKeyEvent *>(e);
        if (type == QEvent::KeyRelease) {
            m_releasedCode = k->nativeScanCode();
            m_releasedAt = k->timestamp();
            return false;
        }
        const bool repeat = k->isAutoRepeat()
            || (k->nativeScanCode() != 0 && k->nativeScanCode() == m_releasedCode && k->timestamp() != 0
                && k->timestamp() == m_releasedAt);
        if (!repeat || !ShellCommands::isCommandKey(k))
            return false;
        // Taken: the shortcut is not tried, and the press that follows an
        // accepted override is dropped here too.
        e->accept();
        return true;
    }

private:
    quint32 m_releasedCode = 0;
    quint64 m_releasedAt = 0;
};

// A text field that takes the focus moves its caret or selects its text
// before Qt tells a screen reader of the focus (the caret and selection
// events come from the field's focus-in handling, the focus event after
// it). A reader takes such a caret event of a focused field as a silent move
// of its focus, and then finds nothing new in the focus event: the first
// Tab into a field says nothing. The focus event is told first here, as the
// field's first caret or selection event comes; Qt's own follows and is
// dropped.
namespace FocusBeforeCaret {

QPointer<QObject> arriving;  // the widget the focus is coming to
QPointer<QObject> toldEarly; // told before its caret: Qt's focus event is a repeat
QAccessible::UpdateHandler handlerBefore = nullptr;

void deliver(QAccessibleEvent *event)
{
    if (handlerBefore) {
        handlerBefore(event);
        return;
    }
    // Qt's own delivery to the platform, whichever handler is in place now
    // (one may have been put over this one for a while).
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

void handle(QAccessibleEvent *event)
{
    QObject *object = event->object();
    switch (event->type()) {
    case QAccessible::Focus:
        if (object && object == toldEarly && event->child() < 0) {
            toldEarly = nullptr;
            return;
        }
        arriving = nullptr;
        toldEarly = nullptr;
        break;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        if (object && object == arriving && object == QApplication::focusWidget()) {
            arriving = nullptr;
            QAccessibleEvent focus(object, QAccessible::Focus);
            deliver(&focus);
            toldEarly = object;
        }
        break;
    default:
        break;
    }
    deliver(event);
}

class Watch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::FocusIn && o->isWidgetType() && QAccessible::isActive()) {
            arriving = o;
            toldEarly = nullptr;
            // Qt tells of the focus before it returns to the event loop; a
            // focus it never tells of (a menu's) leaves nothing behind.
            QTimer::singleShot(0, this, [] {
                arriving = nullptr;
                toldEarly = nullptr;
            });
        }
        return false;
    }
};

void install()
{
    static const bool installed = [] {
        qApp->installEventFilter(new Watch(qApp));
        handlerBefore = QAccessible::installUpdateHandler(handle);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace FocusBeforeCaret

} // namespace

TalvikMacApp::TalvikMacApp(AppState *app, Options options) : m_app(app)
{
    qApp->installEventFilter(new CommandKeyGuard(this));
    qApp->installEventFilter(new HeldKeyGuard(this));
    FocusBeforeCaret::install();
    PanelHotkeys::install();
    // The screen-edge rail's windows; its settings lead back to a main window.
    EdgeRailWindows::install([guarded = QPointer<TalvikMacApp>(this)] {
        if (guarded)
            guarded->bringMainWindowForward();
    });
    // The tray icon asks the session bus for a tray host: only a bus that
    // answered at start-up is asked. Without one, the window leads back to
    // the application and closing the last one quits.
    if (options.trayIcon && SessionBus::usable()) {
        m_tray = new MenuBarExtra(app, this);
        connect(m_tray, &MenuBarExtra::openRequested, this, &TalvikMacApp::bringMainWindowForward);
        connect(m_tray, &MenuBarExtra::quitRequested, this, &TalvikMacApp::quit);
    }
    if (app && !SessionBus::usable())
        app->showToast(kSilentBusNotice);
    // A quit that did not come through quit() (a session ending): the
    // recorder finishes its file on its own; an import copy stops; the store
    // is written here.
    QPointer<AppState> guarded(app);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [guarded] {
        if (guarded) {
            guarded->cancelImports([] {});
            guarded->flushStore();
        }
    });
    if (options.handleQuitSignals)
        QuitSignals::install([this] { quitFromSignal(); });
    // Whether closing the last window quits is decided when it closes: Qt's
    // own rule would quit without finishing the recording first.
    QApplication::setQuitOnLastWindowClosed(false);
    // What the first window's picture does not need waits until it is painted.
    if (app)
        app->holdStartupWork();
}

TalvikMacApp::~TalvikMacApp()
{
    for (const QPointer<MainWindow> &w : std::as_const(m_windows))
        delete w.data();
}

MainWindow *TalvikMacApp::openMainWindow()
{
    auto *w = new MainWindow(m_app);
    m_windows.append(w);
    connect(w, &MainWindow::newWindowRequested, this, &TalvikMacApp::openMainWindow);
    connect(w, &MainWindow::quitRequested, this, &TalvikMacApp::quit);
    // Decided once the window is gone (a widget's destroyed() comes before
    // its guarded pointers clear), from what is true at that moment.
    connect(w, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(this, &TalvikMacApp::lastMainWindowClosed, Qt::QueuedConnection);
    });
    if (m_app) {
        FirstPaint::after(w, m_app, [app = m_app] { app->runStartupWork(); });
        // A window that opens minimised or out of sight paints late: the
        // work waits for it no longer than this (it runs only once).
        QTimer::singleShot(2000, m_app, [app = m_app] { app->runStartupWork(); });
    }
    w->show();
    return w;
}

QList<MainWindow *> TalvikMacApp::mainWindows() const
{
    QList<MainWindow *> out;
    for (const QPointer<MainWindow> &w : m_windows) {
        if (w && (w->isVisible() || w->isMinimized()))
            out.append(w);
    }
    return out;
}

bool TalvikMacApp::isPanel(const QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    return type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen
        || type == Qt::Drawer || type == Qt::Sheet || w->testAttribute(Qt::WA_ShowWithoutActivating)
        // The X11 tray icon is drawn in a top-level widget of its own.
        || (w->windowFlags() & Qt::BypassWindowManagerHint) || w->inherits("QSystemTrayIconSys");
}

void TalvikMacApp::bringMainWindowForward()
{
    QWidget *target = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || isPanel(w) || !(w->isVisible() || w->isMinimized()))
            continue;
        target = w;
        break;
    }
    if (!target)
        target = openMainWindow();
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
    if (QWindow *handle = target->windowHandle())
        handle->requestActivate();
}

void TalvikMacApp::quit()
{
    beginQuit(false);
}

void TalvikMacApp::quitFromSignal()
{
    beginQuit(true);
}

void TalvikMacApp::beginQuit(bool fromSignal)
{
    m_quitFromSignal = m_quitFromSignal || fromSignal;
    if (m_unsavedQuestion) {
        // A signal while the question is open: one more try, then the end.
        if (fromSignal) {
            // The question takes no close without an answer: it goes as a whole.
            m_unsavedQuestion->hide();
            m_unsavedQuestion->deleteLater();
            m_app->saveBeforeQuit(this, [this](bool saved) { endOrAsk(saved); });
        }
        return;
    }
    if (m_quitting)
        return;
    m_quitting = true;
    Q_EMIT quitStarted();
    // Everything is finished by then: no window may hold the exit back.
    finishBeforeQuit(m_app, this, [this](bool saved) { endOrAsk(saved); });
}

void TalvikMacApp::endOrAsk(bool saved)
{
    if (saved || m_quitFromSignal || !m_app) {
        QCoreApplication::exit(0);
        return;
    }
    askAboutUnsavedChanges();
}

void TalvikMacApp::askAboutUnsavedChanges()
{
    if (m_unsavedQuestion)
        return;
    const QList<MainWindow *> windows = mainWindows();
    auto *box = new QMessageBox(windows.isEmpty() ? nullptr : windows.first());
    box->setObjectName(QStringLiteral("unsavedChangesQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("저장하지 못한 변경 내용"));
    box->setText(QStringLiteral("저장하지 못한 변경 내용이 있습니다. 지금 종료하면 이 변경 내용을 잃습니다."));
    box->setInformativeText(m_app->storeSaveProblem());
    box->setTextFormat(Qt::PlainText);
    QPushButton *retry = box->addButton(QStringLiteral("다시 시도"), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("retrySave"));
    QPushButton *discard = box->addButton(QStringLiteral("저장하지 않고 종료"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("quitWithoutSaving"));
    box->setDefaultButton(retry);
    // Only the two answers end the question; Escape and the close button do nothing.
    box->setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    connect(retry, &QAbstractButton::clicked, this, [this] {
        m_app->saveBeforeQuit(this, [this](bool saved) { endOrAsk(saved); });
    });
    connect(discard, &QAbstractButton::clicked, this, [] { QCoreApplication::exit(0); });
    // The question follows the saves: it says the latest problem, and once
    // nothing is left unsaved (a retry reached the disk) it goes and the
    // quit goes on as "다시 시도" would.
    connect(m_app, &AppState::storeSaveProblemChanged, box, [this, box] {
        if (m_unsavedQuestion != box || !box->isVisible())
            return; // answered already
        if (m_app->hasUnsavedChanges()) {
            box->setInformativeText(m_app->storeSaveProblem());
            return;
        }
        m_unsavedQuestion = nullptr;
        box->hide();
        box->deleteLater();
        m_app->saveBeforeQuit(this, [this](bool saved) { endOrAsk(saved); });
    });
    m_unsavedQuestion = box;
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

void TalvikMacApp::finishBeforeQuit(AppState *app, QObject *context, std::function<void(bool saved)> done)
{
    if (!app) {
        done(true);
        return;
    }
    QPointer<AppState> guarded(app);
    ServiceLinks::stopRecordingBeforeQuit(app, context, [guarded, context = QPointer<QObject>(context), done] {
        if (!guarded) {
            done(true);
            return;
        }
        guarded->cancelAllTranscriptions();
        // No import copy may land in Audio/ after the store's last write.
        guarded->cancelImports([guarded, context, done] {
            if (guarded && context)
                guarded->saveBeforeQuit(context, done);
            else if (context)
                done(true);
        });
    });
}

bool TalvikMacApp::trayIconVisible() const
{
    return m_tray && m_tray->trayIcon()->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TalvikMacApp::lastMainWindowClosed()
{
    // Without a tray icon nothing would lead back to a closed window, and a
    // recording would run on unseen.
    m_windows.removeAll(QPointer<MainWindow>());
    if (m_windows.isEmpty() && !trayIconVisible())
        quit();
}
