/*
 * Builds a narrow column with a card for the active engine, a language chooser and a divider, and
 * keeps it in step with the store that AppState hands out. The panel holds no copy of the engine
 * or language: the two refresh methods read the store and write the widgets, both at construction
 * and on the store's change signals. A user's choice goes the other way, from the segment's index
 * through the language table into the store, and is then read back. That table ties it together,
 * since a position in it is also the segment's id.
 */
#include "ui/modelhub/ModelHubSidebarPanel.h"

#include "app/AppState.h"
#include "services/ModelHubStore.h"
#include "ui/DividerLine.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SegmentedChoice.h"
#include "ui/TalvikTheme.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Position matters here: the constructor creates the buttons in this order, and the ids it gets
// back index this list. Reordering entries moves the segments but leaves the stored values valid,
// while changing a second member stops values stored earlier from matching.
const QList<std::pair<QString, QString>> &ModelHubSidebarPanel::languages()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("한국어 (ko)"), QStringLiteral("ko")},
        {QStringLiteral("영어 (en)"), QStringLiteral("en")},
        {QStringLiteral("일본어 (ja)"), QStringLiteral("ja")},
        {QStringLiteral("자동 감지"), QStringLiteral("auto")},
    };
    return list;
}

ModelHubSidebarPanel::ModelHubSidebarPanel(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("ModelHubSidebarPanel"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->setSpacing(14);

    auto *card = new RoundedPanel(10, TalvikTheme::surface, this);
    card->setObjectName(QStringLiteral("activeEngineCard"));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(12, 12, 12, 12);
    cl->setSpacing(6);
    cl->addWidget(plainLabel(QStringLiteral("현재 활성 엔진"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, card));
    m_name = plainLabel(QString(), TalvikTheme::font(13, QFont::DemiBold), TalvikTheme::ink, card);
    m_name->setObjectName(QStringLiteral("activeEngineName"));
    m_name->setWordWrap(true);
    cl->addWidget(m_name);
    m_license = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::ink3, card);
    m_license->setWordWrap(true);
    cl->addWidget(m_license);
    l->addWidget(card);

    auto *lang = new QVBoxLayout;
    lang->setSpacing(6);
    lang->addWidget(plainLabel(QStringLiteral("받아쓰기 언어"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, this));
    auto *segmentsBox = new RoundedPanel(7, TalvikTheme::surface, this);
    segmentsBox->setObjectName(QStringLiteral("languageControl"));
    segmentsBox->setAccessibleName(QStringLiteral("언어"));
    // Two rows of two: in one row of the 248 px panel "한국어 (ko)" would
    // touch its segment's frame.
    auto *sl = new QGridLayout(segmentsBox);
    sl->setContentsMargins(2, 2, 2, 2);
    sl->setHorizontalSpacing(0);
    sl->setVerticalSpacing(2);
    sl->setColumnStretch(0, 1);
    sl->setColumnStretch(1, 1);
    // Border and vertical padding add up to 4 px in both states, 1 + 3 normally and 2 + 2 with
    // focus, so the text doesn't shift up or down when focus arrives.
    const QString style = QStringLiteral(
        "QPushButton { border: 1px solid transparent; border-radius: 5px; padding: 3px 0px; background: transparent; color: %1; }"
        "QPushButton:checked { background: %2; color: %3; border: 1px solid %5; }"
        "QPushButton:focus { border: 2px solid %4; padding: 2px 0px; }")
                              .arg(TalvikTheme::ink2.name(), TalvikTheme::canvasBg.name(), TalvikTheme::ink.name(),
                                   TalvikTheme::brand.name(), TalvikTheme::line.name());
    QList<QAbstractButton *> buttons;
    int i = 0;
    for (const auto &[text, value] : languages()) {
        auto *b = new QPushButton(text, segmentsBox);
        b->setObjectName(QStringLiteral("language:") + value);
        b->setAccessibleName(text);
        b->setFont(TalvikTheme::font(11, QFont::Medium));
        b->setStyleSheet(style);
        // Ignoring the text's width hint lets the equal column stretches split the row in half,
        // whatever the label lengths.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Fills row by row: index 2 goes to row 1, column 0.
        sl->addWidget(b, i / 2, i % 2);
        buttons.append(b);
        ++i;
    }
    // One Tab stop; the arrow keys move through the four and choose. A stored
    // value outside the four checks none.
    m_segments = new SegmentedChoice(buttons, this);
    connect(m_segments, &SegmentedChoice::chosen, this, [this](int id) {
        m_app->modelHub()->setSelectedLanguage(languages().at(id).second);
        // Reads the store back, so the checked segment shows what the store holds even if setting
        // the value sent no change signal.
        refreshLanguage();
    });
    lang->addWidget(segmentsBox);
    l->addLayout(lang);
    l->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));
    l->addStretch(1);

    ModelHubStore *store = app->modelHub();
    connect(store, &ModelHubStore::selectedModelIDChanged, this, &ModelHubSidebarPanel::refreshEngine);
    connect(store, &ModelHubStore::selectedLanguageChanged, this, &ModelHubSidebarPanel::refreshLanguage);
    // The signals only report later changes, so the first values are fetched here; refreshLanguage
    // needs m_segments to exist by now.
    refreshEngine();
    refreshLanguage();
}

QString ModelHubSidebarPanel::checkedLanguage() const
{
    const int checked = m_segments->current();
    // A negative index means no segment is checked and must not reach at().
    return checked >= 0 ? languages().at(checked).second : QString();
}

void ModelHubSidebarPanel::refreshEngine()
{
    const ModelCatalogEntry e = m_app->modelHub()->activeEntry();
    m_name->setText(e.name);
    m_license->setText(e.licenseNote);
}

void ModelHubSidebarPanel::refreshLanguage()
{
    const QString current = m_app->modelHub()->selectedLanguage();
    // Stays -1 unless a stored value matches: "ja" gives 2, a value not in the table leaves -1.
    int index = -1;
    for (int i = 0; i < languages().size(); ++i) {
        if (languages().at(i).second == current)
            index = i;
    }
    m_segments->setCurrent(index);
}
