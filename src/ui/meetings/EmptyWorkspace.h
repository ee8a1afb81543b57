#pragma once

#include <QWidget>

class AppState;

// The welcome view of the meetings main area while the store holds no
// meeting: the mark, the product name, what it does, and two ways to start.
class EmptyWorkspace : public QWidget {
    Q_OBJECT
public:
    explicit EmptyWorkspace(AppState *app, QWidget *parent = nullptr);
};
