/*
 * Paints and runs a narrow vertical strip: a logo, one button per workspace, and at the bottom the
 * engine and account buttons. Clicks only change AppState. The look follows from the other side,
 * through signals of AppState and ServiceLinks that call the refresh functions, so a change made
 * from a menu or the tray shows here as well. m_spaceButtons ties each workspace to its button,
 * and its positions are also the indexes SegmentedChoice works with.
 */
#include "ui/shell/SpacesRail.h"

#include "app/AppState.h"
#include "ui/AccessibleText.h"
#include "ui/FocusRing.h"
#include "ui/HoverHint.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/SegmentedChoice.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/shell/SymbolButton.h"
#include "ui/shell/WorkspaceViews.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

// The 30 px account circle with the avatar initial.
class AvatarButton : public QAbstractButton {
public:
    explicit AvatarButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, but a mouse click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
    }
    void setSignedIn(bool v)
    {
        // Changes the colours only; the letter is the button's text and is set separately by
        // refreshAccount().
        m_signedIn = v;
        update();
    }
    bool signedIn() const { return m_signedIn; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCircle(p, QRectF(rect()), m_signedIn ? TalvikTheme::brand : TalvikTheme::surfaceHover);
        p.setPen(m_signedIn ? TalvikTheme::white : TalvikTheme::ink2);
        p.setFont(TalvikTheme::font(12, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, text());
        if (FocusRing::visible(this))
            FocusRing::paint(p, QRectF(rect()), -1, m_signedIn ? TalvikTheme::brand : TalvikTheme::surfaceHover);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // FocusRing gets the key first; a key it does not handle goes on to QAbstractButton, which
        // covers the space bar.
        if (!FocusRing::pressOnReturn(this, e))
            QAbstractButton::keyPressEvent(e);
    }

private:
    bool m_signedIn = false;
};

// The brand-coloured logo square; not a control.
class LogoMark : public QWidget {
public:
    explicit LogoMark(QWidget *parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        Painting::fillRounded(p, QRectF(rect()), 10, TalvikTheme::brand);
        const QPixmap pm = Icons::pixmap(QStringLiteral("waveform"), TalvikTheme::white, symbolPx(15), devicePixelRatioF());
        // The pixmap's size counts device pixels, while the painter works in logical ones. A 30
        // pixel pixmap with a ratio of 2 is 15 wide, so it starts at (32 - 15) / 2 = 8.5; without
        // the division it would sit off centre on a scaled screen.
        const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
    }
};

SpacesRail::SpacesRail(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("spacesRail"));
    setFixedWidth(52);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 12, 0, 14);
    col->setSpacing(6);

    auto *logo = new LogoMark(this);
    col->addWidget(logo, 0, Qt::AlignHCenter);
    // The layout adds its own spacing of 6 to this 4, which makes a gap of 10 below the logo.
    col->addSpacing(10 - 6);

    QList<QAbstractButton *> buttons;
    for (WorkspaceSpace space : allCases<WorkspaceSpace>()) {
        auto *b = new SymbolButton(WorkspaceViews::icon(space), symbolPx(16), QSize(36, 36), this);
        b->setObjectName(QStringLiteral("rail.") + rawValue(space));
        HoverHint::set(b, WorkspaceViews::title(space));
        b->setAccessibleName(WorkspaceViews::title(space));
        col->addWidget(b, 0, Qt::AlignHCenter);
        // Both lists grow by one in each pass, so an index from SegmentedChoice also fits
        // m_spaceButtons. Skipping a workspace in only one of them would make clicks select the
        // wrong one.
        m_spaceButtons.append({space, b});
        buttons.append(b);
    }
    // The workspaces are one choice: the current one reports itself checked,
    // and the arrow keys move to the next workspace.
    m_spaces = new SegmentedChoice(buttons, this);
    connect(m_spaces, &SegmentedChoice::chosen, this, [this](int index) {
        m_app->setActiveSpace(m_spaceButtons.at(index).first);
        // Choosing a workspace also opens a collapsed sidebar; the engine and account buttons
        // below switch the workspace and leave the sidebar as it is.
        if (m_app->sidebarCollapsed())
            m_app->setSidebarCollapsed(false);
    });
    col->addStretch(1);

    m_engineButton = new SymbolButton(QStringLiteral("cloud"), symbolPx(14), QSize(34, 34), this);
    m_engineButton->setObjectName(QStringLiteral("rail.engine"));
    m_engineButton->setSymbolColor(TalvikTheme::ink3);
    connect(m_engineButton, &QAbstractButton::clicked, this, [this] { m_app->setActiveSpace(WorkspaceSpace::models); });
    col->addWidget(m_engineButton, 0, Qt::AlignHCenter);

    m_accountButton = new AvatarButton(this);
    m_accountButton->setObjectName(QStringLiteral("rail.account"));
    connect(m_accountButton, &QAbstractButton::clicked, this,
            [this] { m_app->setActiveSpace(WorkspaceSpace::settings); });
    col->addWidget(m_accountButton, 0, Qt::AlignHCenter);

    connect(app, &AppState::activeSpaceChanged, this, &SpacesRail::refreshSelection);
    connect(app, &AppState::sessionChanged, this, &SpacesRail::refreshAccount);
    ServiceLinks::onActiveEngineChanged(app, this, [this] { refreshEngine(); });
    // The signals report changes only, so the starting state is read here. These calls use
    // m_spaces and the buttons and must come after all of them are created.
    refreshSelection();
    refreshEngine();
    refreshAccount();
}

// A null pointer stands for no session and gives "T", as does an empty email. Otherwise the result
// is the first character in upper case, so an email starting with "j" gives "J".
QString SpacesRail::avatarInitial(const QString *sessionEmail)
{
    if (!sessionEmail || sessionEmail->isEmpty())
        return QStringLiteral("T");
    // The first user-perceived character (a grapheme cluster).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *sessionEmail);
    // A letter followed by a combining accent counts as one character and is kept whole.
    // toNextBoundary() returns -1 when it finds no boundary, and the fallback then takes one code
    // unit.
    qsizetype end = finder.toNextBoundary();
    if (end <= 0)
        end = 1;
    return sessionEmail->left(end).toUpper();
}

void SpacesRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TalvikTheme::railBg);
}

void SpacesRail::refreshSelection()
{
    for (int i = 0; i < m_spaceButtons.size(); ++i) {
        const auto &[space, b] = m_spaceButtons.at(i);
        // Each button is set again on every call, so the one selected before loses its colours
        // without having to be remembered.
        const bool selected = space == m_app->activeSpace();
        b->setSymbolColor(selected ? TalvikTheme::brand : TalvikTheme::ink2);
        b->setBackground(selected ? TalvikTheme::brandSoft : QColor(), 12);
        if (selected)
            m_spaces->setCurrent(i);
    }
}

void SpacesRail::refreshEngine()
{
    const auto engine = ServiceLinks::activeEngine(m_app);
    // With no engine this is false, so the cloud symbol is shown and the text ends after its
    // label.
    const bool local = engine && engine->kind == ModelBackendKind::openSourceLocal;
    m_engineButton->setSymbol(local ? QStringLiteral("laptopcomputer") : QStringLiteral("cloud"));
    const QString engineText = QStringLiteral("활성 엔진: ") + (engine ? engine->name : QString());
    HoverHint::set(m_engineButton, engineText);
    AccessibleText::setName(m_engineButton, engineText);
}

void SpacesRail::refreshAccount()
{
    const auto &session = m_app->session();
    const QString email = session ? session->email : QString();
    m_accountButton->setSignedIn(session.has_value());
    // The pointer is to the local copy, which outlives the call. A session with an empty email
    // shows the same "T" as no session, but in the signed-in colours, because setSignedIn() looks
    // at the session and not at the email.
    m_accountButton->setText(avatarInitial(session ? &email : nullptr));
    HoverHint::set(m_accountButton, session ? plainToolTip(session->email) : QStringLiteral("로그인"));
    m_accountButton->setAccessibleName(session ? session->email : QStringLiteral("로그인"));
}

bool SpacesRail::choosingByKey() const
{
    // Answers false while there is no SegmentedChoice to ask.
    return m_spaces && m_spaces->choosingByKey();
}
