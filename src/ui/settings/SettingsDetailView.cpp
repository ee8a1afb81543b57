/*
 * Builds the settings page from an account, a recording and a permissions card and keeps them in
 * step with AppState, the recorder and the permissions service. Signing in takes two steps,
 * requesting a code and verifying it, or one step with an API key. Code results arrive in
 * callbacks, while a session change switches the account card. m_otpSent and m_authError feed
 * refreshAccount(), and m_busy feeds refreshEnabling(). The build methods create the widgets these
 * use, so they have to run first.
 */
#include "ui/settings/SettingsDetailView.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "core/SecurityGuard.h"
#include "core/TextRules.h"
#include "platform/DesktopOpener.h"
#include "services/AudioCaptureEngine.h"
#include "services/PermissionsService.h"
#include "ui/ComboValue.h"
#include "ui/DividerLine.h"
#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/WorkspaceHeader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The 7 px status dot of a permission row.
class StatusDot : public QWidget {
public:
    // The fixed size keeps the row layout from stretching the dot. The colour cannot change later;
    // refreshPermissions() makes new dots instead.
    StatusDot(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCircle(p, rect(), m_color);
    }

private:
    QColor m_color;
};

// A field whose only visible text is its placeholder: a reader hears
// `accessibleName` as its name and the placeholder as its description.
QLineEdit *formField(const QString &accessibleName, const QString &placeholder, const char *name, QWidget *parent)
{
    auto *f = new QLineEdit(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setPlaceholderText(placeholder);
    f->setAccessibleName(accessibleName);
    f->setFont(TalvikTheme::font(13));
    f->setMinimumHeight(30);
    return f;
}

// The accessible name is taken from the text once. Code that changes the text later has to set the
// name again, as refreshAccount() does for m_request.
FlatButton *formButton(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new FlatButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    b->setFont(TalvikTheme::font(12, QFont::DemiBold));
    b->setColors(TalvikTheme::white, TalvikTheme::brand);
    b->setPadding(12);
    b->setButtonHeight(30);
    b->setRadius(7);
    return b;
}

} // namespace

SettingsDetailView::SettingsDetailView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("SettingsDetailView"));
    QVBoxLayout *root = workspaceColumn(this, WorkspaceHeader(QStringLiteral("설정 · Talvik 계정"), this));
    QScrollArea *scroll = workspaceScrollArea(this, QStringLiteral("settingsScroll"));
    // Has no parent yet; setWidget() below gives it to the scroll area, which then owns it.
    auto *content = new QWidget;
    paintCanvasBackground(content);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    auto *column = new QWidget(content);
    // With 952 px available the column takes 680 and the stretch after it the other 272, so the
    // cards stay at the left and their lines do not grow too long to read.
    column->setMaximumWidth(680);
    auto *cl = new QVBoxLayout(column);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(20);
    cl->addWidget(settingsCard(QStringLiteral("Talvik 계정"), buildAccount()));
    cl->addWidget(settingsCard(QStringLiteral("녹음 및 엣지 레일"), buildRecording()));
    cl->addWidget(settingsCard(QStringLiteral("시스템 권한 진단"), buildPermissions()));
    cl->addStretch(1);
    outer->addWidget(column, 1);
    outer->addStretch(0);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // Signing in or out changes the card through this signal, not from the button handlers.
    connect(app, &AppState::sessionChanged, this, &SettingsDetailView::refreshAccount);
    connect(app->permissions(), &PermissionsService::itemsChanged, this, &SettingsDetailView::refreshPermissions);
    // The per-row buttons ask the service to open a page and get no answer there; a failure comes
    // back through this signal and ends in a toast.
    connect(app->permissions(), &PermissionsService::openFailed, this,
            [this](const QString &page) { m_app->showToast(DesktopOpener::noProgramText(page)); });
    // The first fill from current state. All fields are still empty here, so refreshEnabling()
    // starts the three form buttons as disabled.
    refreshAccount();
    refreshEnabling();
    refreshPermissions();
}

QWidget *SettingsDetailView::settingsCard(const QString &title, QWidget *content)
{
    auto *card = new RoundedPanel(12, TalvikTheme::surface, this);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(18, 18, 18, 18);
    l->setSpacing(12);
    l->addWidget(plainLabel(title, TalvikTheme::font(13, QFont::DemiBold), TalvikTheme::ink2, card));
    // The build methods create the content as a child of the view; from here on the card owns it.
    content->setParent(card);
    l->addWidget(content);
    return card;
}

// Builds both faces of the card, signed in and signed out. refreshAccount() shows one of them, so
// switching needs no rebuilding and typed text stays in the fields.
QWidget *SettingsDetailView::buildAccount()
{
    auto *box = new QWidget(this);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    m_signedIn = new QWidget(box);
    auto *in = new QHBoxLayout(m_signedIn);
    in->setContentsMargins(0, 0, 0, 0);
    m_accountEmail = plainLabel(QString(), TalvikTheme::font(14, QFont::DemiBold), TalvikTheme::ink, m_signedIn);
    m_accountEmail->setObjectName(QStringLiteral("accountEmail"));
    in->addWidget(m_accountEmail, 1);
    m_signOut = new FlatButton(QStringLiteral("로그아웃"), m_signedIn);
    m_signOut->setObjectName(QStringLiteral("signOut"));
    m_signOut->setAccessibleName(QStringLiteral("로그아웃"));
    m_signOut->setFont(TalvikTheme::font(12, QFont::Medium));
    m_signOut->setColors(TalvikTheme::danger);
    m_signOut->setPadding(4, 4);
    // Goes straight to AppState; this view changes nothing until sessionChanged arrives.
    connect(m_signOut, &QAbstractButton::clicked, m_app, &AppState::signOut);
    in->addWidget(m_signOut);
    l->addWidget(m_signedIn);

    m_signedOut = new QWidget(box);
    auto *out = new QVBoxLayout(m_signedOut);
    out->setContentsMargins(0, 0, 0, 0);
    out->setSpacing(10);

    auto *emailRow = new QHBoxLayout;
    emailRow->setSpacing(8);
    m_email = formField(QStringLiteral("이메일"), QStringLiteral("이메일 주소"), "email", m_signedOut);
    emailRow->addWidget(m_email, 1);
    m_request = formButton(QStringLiteral("인증 코드 받기"), "requestCode", m_signedOut);
    connect(m_request, &QAbstractButton::clicked, this, &SettingsDetailView::requestCode);
    emailRow->addWidget(m_request);
    out->addLayout(emailRow);

    // A widget around the field and the button, so both appear and disappear together.
    m_codeRow = new QWidget(m_signedOut);
    auto *codeRow = new QHBoxLayout(m_codeRow);
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(8);
    m_code = formField(QStringLiteral("인증 코드"), QStringLiteral("6자리 인증 코드"), "otpCode", m_codeRow);
    codeRow->addWidget(m_code, 1);
    m_login = formButton(QStringLiteral("로그인"), "verifyCode", m_codeRow);
    connect(m_login, &QAbstractButton::clicked, this, &SettingsDetailView::verifyCode);
    codeRow->addWidget(m_login);
    // Stays hidden until a code has been sent; refreshAccount() then shows it from m_otpSent.
    m_codeRow->hide();
    out->addWidget(m_codeRow);

    out->addWidget(new DividerLine(TalvikTheme::line, Qt::Horizontal, m_signedOut));

    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    // The placeholder is put together from the prefix constant, so the hint follows when the
    // constant changes.
    m_apiKey = formField(QStringLiteral("Talvik API 키"), QStringLiteral("또는 Talvik API 키 (") + QString::fromLatin1(kOfficialAPIKeyPrefix)
                             + QStringLiteral("...)"),
                         "officialApiKey", m_signedOut);
    m_apiKey->setEchoMode(QLineEdit::Password);
    // The echo mode masks the key on screen; these hints ask the input method not to store the
    // typed text or suggest from it.
    m_apiKey->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    keyRow->addWidget(m_apiKey, 1);
    m_keyConnect = formButton(QStringLiteral("키로 연결"), "connectWithKey", m_signedOut);
    connect(m_keyConnect, &QAbstractButton::clicked, this, &SettingsDetailView::signInWithKey);
    keyRow->addWidget(m_keyConnect);
    out->addLayout(keyRow);

    // Shared by both code steps. Signing in with a key does not use it.
    m_error = plainLabel(QString(), TalvikTheme::font(12), TalvikTheme::danger, m_signedOut);
    m_error->setObjectName(QStringLiteral("authError"));
    m_error->setWordWrap(true);
    m_error->hide();
    out->addWidget(m_error);
    l->addWidget(m_signedOut);

    // Each edit checks all three buttons again, which is how they react to typing or clearing a
    // field.
    for (QLineEdit *f : {m_email, m_code, m_apiKey})
        connect(f, &QLineEdit::textChanged, this, &SettingsDetailView::refreshEnabling);
    return box;
}

// Both controls are tied in two directions: a user's change is written to the model, and the
// model's change signal makes the control read the value again.
QWidget *SettingsDetailView::buildRecording()
{
    auto *box = new QWidget(this);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    AudioCaptureEngine *recorder = m_app->recorder();
    m_systemAudio = new QCheckBox(QStringLiteral("화상회의 시스템 오디오 함께 녹음 (기본 출력 장치의 모니터)"), box);
    m_systemAudio->setObjectName(QStringLiteral("captureSystemAudio"));
    m_systemAudio->setAccessibleName(m_systemAudio->text());
    m_systemAudio->setFont(TalvikTheme::font(13));
    // Set before the connection below, so showing the stored value does not write it back to the
    // recorder.
    m_systemAudio->setChecked(recorder->captureSystemAudio());
    connect(m_systemAudio, &QCheckBox::toggled, recorder, &AudioCaptureEngine::setCaptureSystemAudio);
    // Catches changes made elsewhere. It does not loop: setChecked() with the value already shown
    // emits no toggled.
    connect(recorder, &AudioCaptureEngine::captureSystemAudioChanged, this,
            [this, recorder] { m_systemAudio->setChecked(recorder->captureSystemAudio()); });
    l->addWidget(m_systemAudio);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *label = plainLabel(QStringLiteral("화면 가장자리 엣지 레일 위치"), TalvikTheme::font(13), TalvikTheme::ink, box);
    row->addWidget(label);
    row->addStretch(1);
    m_railPosition = new QComboBox(box);
    m_railPosition->setObjectName(QStringLiteral("edgeRailPosition"));
    m_railPosition->setAccessibleName(QStringLiteral("화면 가장자리 엣지 레일 위치"));
    m_railPosition->setFixedWidth(190);
    m_railPosition->setFont(TalvikTheme::font(13));
    // The enum value is kept as item data, so the row number need not match it.
    for (EdgeRailPosition p : allCases<EdgeRailPosition>())
        m_railPosition->addItem(Formatters::edgeRailPositionLabel(p), int(p));
    ComboValue::describeCurrent(m_railPosition);
    ComboValue::labelBy(m_railPosition, label);
    // Serves the first display and later changes. setCurrentIndex() does not emit activated, so
    // following the model does not write the position back.
    auto showPosition = [this] { m_railPosition->setCurrentIndex(m_railPosition->findData(int(m_app->edgeRailPosition()))); };
    showPosition();
    connect(m_railPosition, &QComboBox::activated, this,
            [this](int index) { m_app->setEdgeRailPosition(EdgeRailPosition(m_railPosition->itemData(index).toInt())); });
    connect(m_app, &AppState::edgeRailPositionChanged, this, showPosition);
    row->addWidget(m_railPosition);
    l->addLayout(row);

    auto *note = plainLabel(QStringLiteral("1회 최대 녹음 시간은 4시간이며, 도달 시 자동 저장 후 받아쓰기를 시작합니다."),
                            TalvikTheme::font(12), TalvikTheme::ink3, box);
    note->setWordWrap(true);
    l->addWidget(note);
    return box;
}

QWidget *SettingsDetailView::buildPermissions()
{
    auto *box = new QWidget(this);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    // The rows have a container of their own, so refreshPermissions() can empty it and leave the
    // refresh button alone. It stays empty until that first call.
    auto *rows = new QWidget(box);
    m_permissionRows = new QVBoxLayout(rows);
    m_permissionRows->setContentsMargins(0, 0, 0, 0);
    m_permissionRows->setSpacing(10);
    l->addWidget(rows);
    l->addSpacing(2);
    m_refresh = new FlatButton(QStringLiteral("권한 상태 새로고침"), box);
    m_refresh->setObjectName(QStringLiteral("refreshPermissions"));
    m_refresh->setAccessibleName(QStringLiteral("권한 상태 새로고침"));
    m_refresh->setFont(TalvikTheme::fontF(11.5, QFont::Medium));
    m_refresh->setColors(TalvikTheme::ink2);
    m_refresh->setPadding(0, 2);
    // Asks the service to look again; the rows change when it emits itemsChanged.
    connect(m_refresh, &QAbstractButton::clicked, m_app->permissions(), &PermissionsService::refresh);
    l->addWidget(m_refresh, 0, Qt::AlignLeft);
    return box;
}

// Rebuilds all rows from the service's items instead of comparing them, so a changed order, text
// or count needs no special handling.
void SettingsDetailView::refreshPermissions()
{
    while (QLayoutItem *item = m_permissionRows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now or it would still be
            // painted under the new ones. The delay also keeps a row's button alive if its own
            // click led to this rebuild.
            w->hide();
            w->deleteLater();
        }
        // takeAt() passes the item to the caller; deleting it leaves the widget to the
        // deleteLater() above.
        delete item;
    }
    QWidget *parent = m_permissionRows->parentWidget();
    PermissionsService *service = m_app->permissions();
    for (const PermissionStatusItem &item : service->items()) {
        auto *row = new QWidget(parent);
        // The id in the name allows a single row to be found among its siblings.
        row->setObjectName(QStringLiteral("permission:") + item.id);
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(10);
        rl->addWidget(new StatusDot(item.granted ? TalvikTheme::success : TalvikTheme::warning, row), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(item.title, TalvikTheme::fontF(12.5, QFont::Medium), TalvikTheme::ink, row));
        auto *detail = plainLabel(item.detail, TalvikTheme::font(11), TalvikTheme::ink3, row);
        detail->setWordWrap(true);
        texts->addWidget(detail);
        rl->addLayout(texts, 1);
        if (item.granted) {
            auto *ok = plainLabel(QStringLiteral("허용됨"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::success, row);
            ok->setObjectName(QStringLiteral("granted"));
            rl->addWidget(ok, 0, Qt::AlignVCenter);
        } else {
            auto *open = new FlatButton(QStringLiteral("설정 열기"), row);
            open->setObjectName(QStringLiteral("openSettings"));
            // Several rows can show the same button text, so the title is added to tell them apart
            // by ear.
            open->setAccessibleName(QStringLiteral("설정 열기 · ") + item.title);
            open->setFont(TalvikTheme::font(11, QFont::Medium));
            open->setColors(TalvikTheme::brand);
            open->setPadding(2, 2);
            // Copied because the lambda outlives the loop's reference to the item.
            const QString url = item.settingsURL;
            // The service is the context object and the lambda does not touch the view, so the
            // connection depends on the button and the service.
            connect(open, &QAbstractButton::clicked, service, [service, url] { service->openSystemSettings(url); });
            rl->addWidget(open, 0, Qt::AlignVCenter);
        }
        m_permissionRows->addWidget(row);
    }
}

// isVisibleTo() tells whether the part would show once the view is shown. isVisible() would give
// false for both faces while the view itself is off screen.
bool SettingsDetailView::showsSignedIn() const
{
    return m_signedIn->isVisibleTo(this);
}

// Is false while signed in, even if a code was sent earlier.
bool SettingsDetailView::showsCodeRow() const
{
    return m_signedOut->isVisibleTo(this) && m_codeRow->isVisibleTo(this);
}

// Writes the whole account card from the session, m_otpSent and m_authError. It changes none of
// them, so it can follow any change, and exactly one of the two faces is visible afterwards.
void SettingsDetailView::refreshAccount()
{
    const auto &session = m_app->session();
    m_signedIn->setVisible(session.has_value());
    m_signedOut->setVisible(!session.has_value());
    // Without a session the text is emptied, so the previous address does not stay in the hidden
    // label.
    m_accountEmail->setText(session ? session->email : QString());
    m_request->setText(m_otpSent ? QStringLiteral("코드 재전송") : QStringLiteral("인증 코드 받기"));
    m_request->setAccessibleName(m_request->text());
    // The two texts differ in length; this tells the layout to ask for the button's size again.
    m_request->updateGeometry();
    m_codeRow->setVisible(m_otpSent);
    m_error->setText(m_authError);
    // An empty message hides the label, so it takes no room in the column.
    m_error->setVisible(!m_authError.isEmpty());
}

// With an address typed, no code and nothing running, requesting is possible and logging in is
// not. While m_busy is set both are off; the key button follows its own field alone.
void SettingsDetailView::refreshEnabling()
{
    m_request->setEnabled(!m_busy && !TextRules::isBlank(m_email->text()));
    m_login->setEnabled(!m_busy && !TextRules::isBlank(m_code->text()));
    m_keyConnect->setEnabled(!TextRules::isBlank(m_apiKey->text()));
}

// Changes to m_busy go through here, so the buttons cannot lag behind the flag.
void SettingsDetailView::setBusy(bool busy)
{
    m_busy = busy;
    refreshEnabling();
}

// An empty text clears the message and hides its line.
void SettingsDetailView::setAuthError(const QString &text)
{
    m_authError = text;
    refreshAccount();
}

void SettingsDetailView::requestCode()
{
    // The same test that enables the button, repeated so that the slot keeps the rule for any
    // caller.
    if (m_busy || TextRules::isBlank(m_email->text()))
        return;
    // Set before the request goes out, so a second click finds the button disabled until the
    // callback has run.
    setBusy(true);
    // Takes away the message of the previous attempt, which would otherwise stand there during the
    // new one.
    setAuthError(QString());
    // The answer can come after the view is gone; the pointer is then null and the callback
    // returns without touching a member.
    QPointer<SettingsDetailView> self(this);
    m_app->requestEmailOTP(m_email->text(), SecurityGuard::officialServiceOrigin(), [self](const QString &error) {
        if (!self)
            return;
        // An empty string means success. A failure leaves m_otpSent as it was, so after a failed
        // resend the code row stays open for the code sent earlier.
        if (error.isEmpty())
            self->m_otpSent = true;
        else
            self->m_authError = error;
        // Needed on both branches: it shows either the code row or the message, since the members
        // were set directly.
        self->refreshAccount();
        self->setBusy(false);
    });
}

// The second step, built like requestCode(): block further attempts, clear the old message, call
// AppState and release the buttons in the callback.
void SettingsDetailView::verifyCode()
{
    if (m_busy || TextRules::isBlank(m_code->text()))
        return;
    setBusy(true);
    setAuthError(QString());
    QPointer<SettingsDetailView> self(this);
    // The address is read from the field again; requestCode() does not store the one it used.
    m_app->verifyEmailOTP(m_email->text(), m_code->text(), SecurityGuard::officialServiceOrigin(),
                          [self](const QString &error) {
                              if (!self)
                                  return;
                              // Success sets nothing here, because the signed-in face comes with
                              // sessionChanged.
                              if (!error.isEmpty())
                                  self->setAuthError(error);
                              // Runs after success and failure alike; left out on one path, both
                              // code buttons would stay disabled.
                              self->setBusy(false);
                          });
}

// Works apart from the code steps: it neither reads nor sets m_busy and leaves m_authError alone.
// The address field may be empty here, since the key is all that is tested.
void SettingsDetailView::signInWithKey()
{
    if (TextRules::isBlank(m_apiKey->text()))
        return;
    // The outcome is told in the toast line by AppState.
    m_app->signInWithAPIKey(m_email->text(), m_apiKey->text(), SecurityGuard::officialServiceOrigin(), nullptr);
}
