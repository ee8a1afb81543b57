#pragma once

#include "ui/shell/ServiceLinks.h"

#include <QList>
#include <QObject>
#include <QString>

class AppState;
class QMenu;
class QSystemTrayIcon;

// The tray icon with its pull-down menu. A tray icon cannot show text, so
// the elapsed recording time is in its tooltip and in the menu's status line.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // One entry of the menu, in order.
    struct Item {
        enum Kind { status, command, separator };
        Kind kind = command;
        QString id;   // "record.start", "record.pause", "record.stop", "open", "models", "quit" ...
        QString text;
        bool operator==(const Item &) const = default;
    };
    static QList<Item> items(const ServiceLinks::RecorderState &rec, const QString &engineName);
    static QString toolTip(const ServiceLinks::RecorderState &rec);
    // The symbol of the tray icon.
    static QString symbol(const ServiceLinks::RecorderState &rec);

    explicit MenuBarExtra(AppState *app, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // Rebuilds the menu, tooltip and icon from the current state.
    void refresh();

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    void trigger(const QString &id);

    AppState *m_app;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
    QList<Item> m_shown;
    QString m_shownSymbol;
};
