/*
 * Fills the side panel with a static heading and a wrapped explanation, with no signals and no
 * state.
 */
#include "ui/sync/SyncSidebarPanel.h"

#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"

#include <QLabel>
#include <QVBoxLayout>

// The AppState argument is unnamed because nothing here reads it; it keeps the constructor
// callable like the other side panels.
SyncSidebarPanel::SyncSidebarPanel(AppState *, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SyncSidebarPanel"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->setSpacing(12);
    l->addWidget(plainLabel(QStringLiteral("종단간 암호화 동기화"), TalvikTheme::font(12, QFont::DemiBold),
                            TalvikTheme::ink2, this));
    auto *text = plainLabel(QStringLiteral("iPhone Talvik 앱과 회의록·사람 목록을 종단간 암호화(E2EE)로 동기화합니다. "
                                           "서버는 암호문만 중계합니다."),
                            TalvikTheme::font(12), TalvikTheme::ink3, this);
    text->setWordWrap(true);
    l->addWidget(text);
    // Pushes both labels to the top of the panel.
    l->addStretch(1);
}
