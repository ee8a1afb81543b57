/*
 * Shows either the account card or the signed-out note, never both, depending on whether AppState
 * holds a session. The constructor builds both once, and refresh() then only switches visibility
 * and text, so the label handed out by emailLabel() stays the same across sign-ins.
 */
#include "ui/settings/SettingsSidebarPanel.h"

#include "app/AppState.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsSidebarPanel::SettingsSidebarPanel(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("SettingsSidebarPanel"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->setSpacing(12);
    l->addWidget(plainLabel(QStringLiteral("계정 상태"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, this));

    m_card = new RoundedPanel(10, TalvikTheme::surface, this);
    m_card->setObjectName(QStringLiteral("accountCard"));
    auto *cl = new QVBoxLayout(m_card);
    cl->setContentsMargins(12, 12, 12, 12);
    cl->setSpacing(4);
    m_email = plainLabel(QString(), TalvikTheme::font(13, QFont::DemiBold), TalvikTheme::ink, m_card);
    m_email->setObjectName(QStringLiteral("sidebarAccountEmail"));
    m_email->setWordWrap(true);
    cl->addWidget(m_email);
    l->addWidget(m_card);

    m_note = plainLabel(QStringLiteral("오픈소스 로컬 모델과 내 API 키(BYOK)는 로그인하지 않아도 사용할 수 있습니다."),
                        TalvikTheme::font(12), TalvikTheme::ink3, this);
    m_note->setObjectName(QStringLiteral("signedOutNote"));
    m_note->setWordWrap(true);
    l->addWidget(m_note);
    // Takes the spare height, keeping the card or note at the top; the hidden one takes no room.
    l->addStretch(1);

    // The signal covers later changes only, so refresh() is also called once here, after the three
    // widgets it dereferences exist.
    connect(app, &AppState::sessionChanged, this, &SettingsSidebarPanel::refresh);
    refresh();
}

bool SettingsSidebarPanel::showsAccount() const
{
    // Unlike isVisible(), this holds even while the panel itself is hidden.
    return m_card->isVisibleTo(this);
}

void SettingsSidebarPanel::refresh()
{
    const auto &session = m_app->session();
    m_card->setVisible(session.has_value());
    m_note->setVisible(!session.has_value());
    // Signed out, the text is emptied so the previous e-mail does not linger in the hidden label.
    m_email->setText(session ? session->email : QString());
}
