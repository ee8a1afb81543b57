#pragma once

#include "ui/sync/PairingCode.h"

#include <QWidget>

class AppState;
class FlatButton;
class QLabel;

// The phone pairing workspace's main area: the pairing card with the current
// code and the button that draws a new one. The code lives in AppState
// (memory only) and is never sent or stored.
class SyncDetailView : public QWidget {
    Q_OBJECT
public:
    explicit SyncDetailView(AppState *app, QWidget *parent = nullptr,
                            PairingCode::WordSource source = PairingCode::systemWord);

    // Draws a code, stores it and tells the user; a failing source keeps the
    // old code and says so.
    void generateCode();

    // The code, which Tab reaches; read as "연결 코드 3 3 2 9 7 6".
    QLabel *codeLabel() const { return m_code; }
    // "3 3 2 9 7 6" for "332976".
    static QString spacedDigits(const QString &code);
    FlatButton *generateButton() const { return m_generate; }

private:
    void refresh();

    AppState *m_app;
    PairingCode::WordSource m_source;
    QLabel *m_code = nullptr;
    FlatButton *m_generate = nullptr;
};
