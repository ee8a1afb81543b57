/*
 * Builds the pairing card and keeps its label in step with the code held in AppState. A click
 * draws a code from the injected word source and stores it in AppState. The label is not written
 * on that path: it changes when AppState signals a new code and refresh() reads it back. The label
 * therefore also follows a code set from elsewhere.
 */
#include "ui/sync/SyncDetailView.h"

#include "app/AppState.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/ReadableLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/WorkspaceHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// `app` must not be null, since it is connected and read before the constructor ends. The source
// must hold a callable, because calling an empty std::function throws.
SyncDetailView::SyncDetailView(AppState *app, QWidget *parent, PairingCode::WordSource source)
    : QWidget(parent), m_app(app), m_source(std::move(source))
{
    setObjectName(QStringLiteral("SyncDetailView"));
    QVBoxLayout *root = workspaceColumn(this, WorkspaceHeader(QStringLiteral("iPhone 동기화 (E2EE)"), this));

    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(20);

    auto *card = new RoundedPanel(14, TalvikTheme::surface, this);
    card->setObjectName(QStringLiteral("pairingCard"));
    card->setMaximumWidth(560);
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(20, 20, 20, 20);
    cl->setSpacing(8);
    cl->addWidget(plainLabel(QStringLiteral("iPhone Talvik 연결"), TalvikTheme::font(15, QFont::DemiBold), TalvikTheme::ink, card));
    auto *help = plainLabel(QStringLiteral("iPhone 앱의 내 계정 → 기기 동기화에서 아래 6자리 연결 코드를 입력하면 같은 계정의 "
                                           "회의록이 양방향으로 암호화 동기화됩니다."),
                            TalvikTheme::font(13), TalvikTheme::ink2, card);
    // Without wrapping, the long help sentence would ask for its full width on one line inside a
    // card limited to 560 px.
    help->setWordWrap(true);
    cl->addWidget(help);
    cl->addSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    auto *box = new RoundedPanel(10, TalvikTheme::brandSoft, card);
    auto *bl = new QHBoxLayout(box);
    bl->setContentsMargins(8, 4, 8, 4);
    auto *code = new ReadableLabel(box);
    code->setFont(TalvikTheme::monoFont(26, QFont::DemiBold));
    QPalette codePalette = code->palette();
    codePalette.setColor(QPalette::WindowText, TalvikTheme::brand);
    code->setPalette(codePalette);
    code->setObjectName(QStringLiteral("pairingCode"));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setContentsMargins(10, 6, 10, 6); // room for the focus ring
    m_code = code;
    bl->addWidget(m_code);
    row->addWidget(box, 0, Qt::AlignVCenter);

    m_generate = new FlatButton(QStringLiteral("연결 코드 생성"), card);
    m_generate->setObjectName(QStringLiteral("generatePairingCode"));
    m_generate->setAccessibleName(QStringLiteral("연결 코드 생성"));
    m_generate->setFont(TalvikTheme::font(13, QFont::DemiBold));
    m_generate->setColors(TalvikTheme::white, TalvikTheme::brand);
    m_generate->setPadding(16);
    m_generate->setButtonHeight(36);
    m_generate->setRadius(9);
    connect(m_generate, &QAbstractButton::clicked, this, &SyncDetailView::generateCode);
    row->addWidget(m_generate, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the code box and the button together on the left.
    row->addStretch(1);
    cl->addLayout(row);

    body->addWidget(card);
    // Spare height goes below the card, so the card stays at the top.
    body->addStretch(1);
    root->addLayout(body, 1);

    connect(app, &AppState::syncPairCodeChanged, this, &SyncDetailView::refresh);
    // The signal only reports later changes, so a code already in AppState has to be shown here.
    // It must come after m_code is set.
    refresh();
}

void SyncDetailView::generateCode()
{
    const auto code = PairingCode::make(m_source);
    if (!code) {
        m_app->showToast(QStringLiteral("연결 코드를 만들지 못했습니다. 시스템 난수 생성기를 사용할 수 없습니다."));
        // Returning before the setter is what leaves the previous code in place.
        return;
    }
    // AppState gets the code before the success toast is requested.
    m_app->setSyncPairCode(*code);
    m_app->showToast(QStringLiteral("새 E2EE 기기 연결 코드를 생성했습니다."));
}

void SyncDetailView::refresh()
{
    const QString code = m_app->syncPairCode();
    // Six dashes stand in for a missing code and match its length, so in the fixed-width font the
    // box keeps its width when a code arrives.
    m_code->setText(code.isEmpty() ? QStringLiteral("------") : code);
    // Read digit by digit, as it is typed on the phone, not as one number.
    m_code->setAccessibleName(code.isEmpty() ? QStringLiteral("연결 코드 없음")
                                             : QStringLiteral("연결 코드 ") + spacedDigits(code));
}

// Separators go only between characters, so the result has no leading or trailing space, and an
// empty code gives an empty string.
QString SyncDetailView::spacedDigits(const QString &code)
{
    QStringList digits;
    for (QChar c : code)
        digits.append(QString(c));
    return digits.join(QLatin1Char(' '));
}
