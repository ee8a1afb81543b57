/*
 * Builds a centred column of icon tile, title, two lines of text and a row of two buttons. The
 * buttons are connected straight to AppState, so the view handles no clicks and keeps no pointer
 * to it. The widgets are children of the view and are deleted with it.
 */
#include "ui/meetings/EmptyWorkspace.h"

#include "app/AppState.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"
#include "ui/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A fixed 56 px rounded tile with a 24 px icon in its middle; having no state, it paints the same
// each time.
class Mark : public QWidget {
public:
    explicit Mark(QWidget *parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillRounded(p, rect(), 16, TalvikTheme::brandSoft);
        // The device pixel ratio is passed along so that the icon can be made for the screen it is
        // drawn on.
        const QPixmap pm = Icons::pixmap(QStringLiteral("waveform"), TalvikTheme::brand, 24, devicePixelRatioF());
        // The offset is (56 - 24) / 2 = 16 px on each axis; the 24 must match the size asked of
        // Icons::pixmap.
        p.drawPixmap(QPointF((width() - 24) / 2.0, (height() - 24) / 2.0), pm);
    }
};

} // namespace

EmptyWorkspace::EmptyWorkspace(AppState *app, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyWorkspace"));
    auto *l = new QVBoxLayout(this);
    l->setSpacing(14);
    // This stretch and the equal one at the end share the spare height, which keeps the column in
    // the middle.
    l->addStretch(1);
    l->addWidget(new Mark(this), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Talvik for Mac"), this);
    title->setFont(TalvikTheme::font(18, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(TalvikTheme::ink.name()));
    l->addWidget(title, 0, Qt::AlignHCenter);
    auto *text = new QLabel(QStringLiteral("화상회의 시스템 오디오 + 마이크를 봇 없이 바로 녹음하거나\n"
                                           "오디오·영상 파일을 끌어다 놓아 받아쓰기를 시작하세요."),
                            this);
    text->setFont(TalvikTheme::font(13));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(TalvikTheme::ink2.name()));
    l->addWidget(text, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // The same pairing across: equal stretches on both sides hold the two buttons together in the
    // centre.
    row->addStretch(1);
    auto *record = new FlatButton(QStringLiteral("새 회의 녹음"), this);
    record->setObjectName(QStringLiteral("welcomeRecordButton"));
    record->setFont(TalvikTheme::font(13, QFont::DemiBold));
    record->setColors(TalvikTheme::white, TalvikTheme::brand);
    record->setPadding(18);
    record->setButtonHeight(36);
    record->setRadius(10);
    connect(record, &QAbstractButton::clicked, app, &AppState::startNewRecording);
    row->addWidget(record);
    auto *demo = new FlatButton(QStringLiteral("샘플 회의 보기"), this);
    demo->setObjectName(QStringLiteral("welcomeDemoButton"));
    demo->setFont(TalvikTheme::font(13, QFont::Medium));
    demo->setColors(TalvikTheme::ink, TalvikTheme::surface);
    demo->setPadding(16);
    demo->setButtonHeight(36);
    demo->setRadius(10);
    connect(demo, &QAbstractButton::clicked, app, &AppState::loadDemoMeeting);
    row->addWidget(demo);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
}
