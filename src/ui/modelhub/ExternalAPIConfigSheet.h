#pragma once

#include "core/ModelCatalogEntry.h"

#include <QDialog>
#include <QPointer>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;

// The window-modal form for one OpenAI-compatible provider: base URL, model
// id and API key. Filled after it shows, from the stored settings and the
// keyring; "저장하고 선택" stores them (the key in the keyring) and selects
// the engine, "취소" and Escape store nothing.
class ExternalAPIConfigSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    ExternalAPIConfigSheet(AppState *app, const ModelCatalogEntry &entry, QWidget *parent);

    const ModelCatalogEntry &entry() const { return m_entry; }
    QLineEdit *baseURLField() const { return m_baseURL; }
    QLineEdit *modelIDField() const { return m_modelID; }
    QLineEdit *apiKeyField() const { return m_apiKey; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The note under the key field (a failed key read, a failed save).
    QLabel *noteLabel() const { return m_note; }
    // Whether the keyring's answer for the stored key has arrived.
    bool keyLoaded() const { return m_keyState != KeyState::pending; }

    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    enum class KeyState { pending, known, unreadable };

    void load();
    void save();

    AppState *m_app;
    ModelCatalogEntry m_entry;
    bool m_loaded = false;
    bool m_saving = false;
    QPointer<QObject> m_pendingSave; // the context of the save under way
    KeyState m_keyState = KeyState::pending;
    QLineEdit *m_baseURL = nullptr;
    QLineEdit *m_modelID = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};
