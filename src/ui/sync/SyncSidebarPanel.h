#pragma once

#include <QWidget>

class AppState;

// The phone pairing workspace's side panel: what the pairing is for.
class SyncSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit SyncSidebarPanel(AppState *app, QWidget *parent = nullptr);
};
