#pragma once

#include "core/Enums.h"

#include <QList>
#include <QWidget>

class AppState;
class SymbolButton;
class AvatarButton;
class SegmentedChoice;

// The 52 px workspace rail: the logo mark, one button per workspace, and at
// the bottom the engine and account buttons.
class SpacesRail : public QWidget {
    Q_OBJECT
public:
    explicit SpacesRail(AppState *app, QWidget *parent = nullptr);

    // The avatar text: the first character of the session e-mail upper-cased
    // by the full Unicode rule (so one character may give two), else "T".
    static QString avatarInitial(const QString *sessionEmail);
    // A workspace is being chosen with the arrow keys on these buttons.
    bool choosingByKey() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refreshSelection();
    void refreshEngine();
    void refreshAccount();

    AppState *m_app;
    QList<QPair<WorkspaceSpace, SymbolButton *>> m_spaceButtons;
    SegmentedChoice *m_spaces = nullptr;
    SymbolButton *m_engineButton = nullptr;
    AvatarButton *m_accountButton = nullptr;
};
