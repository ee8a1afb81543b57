/*
 * Declares a settings page widget that keeps pointers to its own controls and a small sign-in
 * state beside them. The private build methods each return a widget, and settingsCard() takes a
 * title and such a content widget. Busy flag, code-sent flag and error text are held here, while
 * AppState is reached through one stored pointer. The public side only reads: it hands out state
 * and controls, and declares no signals of its own.
 */
#pragma once

#include <QWidget>

class AppState;
class FlatButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The settings workspace's main area: the account card (e-mail code or API
// key sign-in, sign-out), the recording and edge rail card, and the system
// permission card. The form lives as long as the view.
class SettingsDetailView : public QWidget {
    Q_OBJECT
public:
    // The official service's API keys begin with this.
    static constexpr const char *kOfficialAPIKeyPrefix = "tvk_";

    explicit SettingsDetailView(AppState *app, QWidget *parent = nullptr);

    // With no change signal declared, a caller must read these again after each step; a copied
    // value goes stale.
    bool busy() const { return m_busy; }
    bool otpSent() const { return m_otpSent; }
    QString authError() const { return m_authError; }

    // These return the live widgets, not copies, so whatever a caller sets through them changes
    // the form itself.
    QLineEdit *emailField() const { return m_email; }
    QLineEdit *codeField() const { return m_code; }
    QLineEdit *apiKeyField() const { return m_apiKey; }
    FlatButton *requestButton() const { return m_request; }
    FlatButton *loginButton() const { return m_login; }
    FlatButton *keyButton() const { return m_keyConnect; }
    FlatButton *signOutButton() const { return m_signOut; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *accountEmailLabel() const { return m_accountEmail; }
    QCheckBox *systemAudioSwitch() const { return m_systemAudio; }
    QComboBox *railPositionChoice() const { return m_railPosition; }
    FlatButton *refreshPermissionsButton() const { return m_refresh; }
    // No member stores a signed-in flag, so there is none to keep in step.
    bool showsSignedIn() const;
    bool showsCodeRow() const;

private:
    QWidget *settingsCard(const QString &title, QWidget *content);
    QWidget *buildAccount();
    QWidget *buildRecording();
    QWidget *buildPermissions();
    void refreshAccount();
    void refreshEnabling();
    void refreshPermissions();
    void setBusy(bool busy);
    void setAuthError(const QString &text);
    void requestCode();
    void verifyCode();
    void signInWithKey();

    // The one pointer without a default: the constructor must set it, while the widget pointers
    // below start as null.
    AppState *m_app;
    bool m_busy = false;
    bool m_otpSent = false;
    QString m_authError;

    QWidget *m_signedIn = nullptr;
    QWidget *m_signedOut = nullptr;
    QLabel *m_accountEmail = nullptr;
    FlatButton *m_signOut = nullptr;
    QLineEdit *m_email = nullptr;
    FlatButton *m_request = nullptr;
    QWidget *m_codeRow = nullptr;
    QLineEdit *m_code = nullptr;
    FlatButton *m_login = nullptr;
    QLineEdit *m_apiKey = nullptr;
    FlatButton *m_keyConnect = nullptr;
    QLabel *m_error = nullptr;

    QCheckBox *m_systemAudio = nullptr;
    QComboBox *m_railPosition = nullptr;

    // Taking an item out of a layout does not delete its widget, so replaced rows need deleting
    // separately.
    QVBoxLayout *m_permissionRows = nullptr;
    FlatButton *m_refresh = nullptr;
};
