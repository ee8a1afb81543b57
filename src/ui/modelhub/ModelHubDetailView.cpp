/*
 * Lays out the model hub page: a header, then a scrolling column with one titled section per
 * engine kind and a card for each matching catalogue entry. The cards are made once, in the
 * constructor, and follow the store by themselves. The page's remaining work is to open the
 * settings sheet when a card asks for it, one sheet at a time, and to show the sidebar button
 * while the sidebar is collapsed.
 */
#include "ui/modelhub/ModelHubDetailView.h"

#include "app/AppState.h"
#include "services/ModelHubStore.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/WorkspaceHeader.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/modelhub/ModelEntryCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

// The order here is the order on the page. A catalogue entry whose kind is not listed would get no
// card, so a new kind needs a row here too.
const QList<std::pair<ModelBackendKind, QString>> &ModelHubDetailView::sections()
{
    static const QList<std::pair<ModelBackendKind, QString>> list = {
        {ModelBackendKind::talvikOnDevice, QStringLiteral("Talvik 온디바이스")},
        {ModelBackendKind::talvikCloud, QStringLiteral("Talvik 클라우드 API")},
        {ModelBackendKind::openSourceLocal, QStringLiteral("오픈소스 로컬 모델")},
        {ModelBackendKind::externalAPI, QStringLiteral("외부 API 연결 · BYOK")},
    };
    return list;
}

ModelHubDetailView::ModelHubDetailView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("ModelHubDetailView"));
    WorkspaceHeader header(QStringLiteral("Model Hub"), this);
    QVBoxLayout *root = workspaceColumn(this, header);
    m_reopen = new FlatButton(QString(), header.widget);
    m_reopen->setObjectName(QStringLiteral("reopenSidebarButton"));
    m_reopen->setAccessibleName(QStringLiteral("사이드바 보기"));
    m_reopen->setSymbol(QStringLiteral("sidebar.left"), 14);
    m_reopen->setSquare(24);
    m_reopen->setColors(TalvikTheme::ink2);
    connect(m_reopen, &QAbstractButton::clicked, this, [this] { m_app->setSidebarCollapsed(false); });
    header.row->insertWidget(0, m_reopen);
    header.row->addStretch(1);
    auto *note = plainLabel(QStringLiteral("오픈소스 · BYOK · Talvik 공식 모델"), TalvikTheme::font(12), TalvikTheme::ink3,
                            header.widget);
    header.row->addWidget(note);

    m_scroll = workspaceScrollArea(this, QStringLiteral("modelHubScroll"));
    auto *content = new QWidget;
    paintCanvasBackground(content);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(24, 24, 24, 24);
    cl->setSpacing(24);
    for (const auto &[kind, title] : sections()) {
        auto *section = new QVBoxLayout;
        section->setSpacing(10);
        section->addWidget(plainLabel(title, TalvikTheme::font(13, QFont::DemiBold), TalvikTheme::ink2, content));
        auto *cards = new QVBoxLayout;
        cards->setSpacing(8);
        QList<ModelEntryCard *> made;
        for (const ModelCatalogEntry &entry : ModelHubStore::catalog()) {
            if (entry.kind != kind)
                continue;
            // The callback captures a copy of the entry, because it runs long after the loop
            // variable is gone.
            auto *card = new ModelEntryCard(app, entry, [this, entry] { configure(entry); }, content);
            cards->addWidget(card);
            made.append(card);
        }
        section->addLayout(cards);
        cl->addLayout(section);
        // Recorded even when no entry matched, so a section without cards still has its title on
        // the page and its place in this list.
        m_sections.append({title, made});
    }
    cl->addStretch(1);
    m_scroll->setWidget(content);
    root->addWidget(m_scroll, 1);

    auto applyCollapsed = [this] { m_reopen->setVisible(m_app->sidebarCollapsed()); };
    connect(app, &AppState::sidebarCollapsedChanged, this, applyCollapsed);
    // The signal reports only later changes, so the current state is applied once by hand.
    applyCollapsed();
}

ModelEntryCard *ModelHubDetailView::card(const QString &entryID) const
{
    for (const auto &section : m_sections) {
        for (ModelEntryCard *c : section.second) {
            if (c->entry().id == entryID)
                return c;
        }
    }
    // An unknown id gives null, which callers have to expect.
    return nullptr;
}

QList<std::pair<QString, QList<ModelEntryCard *>>> ModelHubDetailView::sectionCards() const
{
    return m_sections;
}

void ModelHubDetailView::configure(const ModelCatalogEntry &entry)
{
    // Closing comes before the new entry is stored: the old sheet's finished handler runs during
    // the close and clears the entry being edited, which would otherwise wipe the new one.
    if (m_sheet)
        m_sheet->close(); // a sheet for another entry starts fresh
    m_editingAPIEntry = entry;
    auto *sheet = new ExternalAPIConfigSheet(m_app, entry, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the current sheet may clear the entry. If a sheet for A finished after one for B
        // had taken its place, the pointers would differ and B's entry would stay.
        if (m_sheet == sheet || !m_sheet)
            m_editingAPIEntry.reset();
    });
    // open() returns at once, so the result is handled through the finished signal connected
    // above.
    sheet->open();
}
