#pragma once

#include <QWidget>

class AppState;
class QLabel;

// The settings workspace's side panel: the signed-in account at a glance,
// or a note that the local models and one's own keys need no account.
class SettingsSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSidebarPanel(AppState *app, QWidget *parent = nullptr);

    QLabel *emailLabel() const { return m_email; }
    bool showsAccount() const;

private:
    void refresh();

    AppState *m_app;
    QWidget *m_card = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_note = nullptr;
};
