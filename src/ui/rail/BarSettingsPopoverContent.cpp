/*
 * Builds a four-tab settings panel and keeps its controls in step with the bar tools store, the
 * recorder, the model hub and the app state. Data goes round in one direction: a user's action
 * writes to the owner of the setting, the owner's change signal calls a sync method, and that
 * method reads the value back into the control. The write handlers listen to `clicked` and
 * `activated`, which setting a control from code does not emit, so a sync never writes back. The
 * tabs must be built before the first sync, because the build methods create the widgets that the
 * sync methods use.
 */
#include "ui/rail/BarSettingsPopoverContent.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/ComboValue.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SegmentedChoice.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/EdgeRailWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The range the step buttons move within. It does not limit what is displayed: a stored value
// outside it is shown as it is until the user steps.
constexpr int kMinCountdown = 1;
constexpr int kMaxCountdown = 15;

QCheckBox *makeSwitch(const QString &label, QWidget *parent)
{
    auto *box = new QCheckBox(label, parent);
    box->setFont(TalvikTheme::fontF(12.5));
    box->setAccessibleName(label);
    return box;
}

// Returns the card and, through `inner`, the layout its rows go into. `inner` is written
// unconditionally, so it must not be null.
RoundedPanel *surfaceCard(QWidget *parent, int spacing, QVBoxLayout **inner)
{
    auto *panel = new RoundedPanel(12, TalvikTheme::surface, parent);
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(12, 12, 12, 12);
    l->setSpacing(spacing);
    *inner = l;
    return panel;
}

// A tab page: its card at the top, the rest of the height empty.
QWidget *page(QWidget *card)
{
    // Made without a parent: the stack takes ownership when the page is added to it. The layout
    // likewise moves the card, also created without a parent, under this page.
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(card);
    l->addStretch(1);
    return w;
}

} // namespace

QString BarSettingsPopoverContent::switchLabel(EdgeBarTool tool)
{
    switch (tool) {
    case EdgeBarTool::calendar:
        return QStringLiteral("오늘 일정");
    case EdgeBarTool::record:
        return QStringLiteral("회의 녹음");
    case EdgeBarTool::notes:
        return QStringLiteral("회의 메모 · 검색");
    case EdgeBarTool::voice:
        return QStringLiteral("음성 · 통화 중");
    case EdgeBarTool::memory:
        return QStringLiteral("제안 · 기억");
    case EdgeBarTool::clipboard:
        return QStringLiteral("클립보드 기록");
    case EdgeBarTool::tray:
        return QStringLiteral("파일 트레이");
    case EdgeBarTool::settings:
        // `settings` gets an empty label, and `buildToolsTab` skips it, so no blank switch
        // appears. Without a `default`, a compiler that checks enum switches can point out a tool
        // that has no case here.
        break;
    }
    return {};
}

BarSettingsPopoverContent::BarSettingsPopoverContent(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("content.settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The segmented tab selector.
    auto *segments = new RoundedPanel(8, TalvikTheme::surface, this);
    auto *segRow = new QHBoxLayout(segments);
    segRow->setContentsMargins(2, 2, 2, 2);
    segRow->setSpacing(2);
    // The order matters: `setCurrentTab` uses one number for both button and page, so these titles
    // must stay in the order in which the pages are added to the stack below.
    const QStringList titles = {QStringLiteral("도구"), QStringLiteral("살짝 보기"), QStringLiteral("피드백"),
                                QStringLiteral("회의 · 모델")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = new FlatButton(titles.at(i), segments);
        b->setFont(TalvikTheme::font(12, QFont::Medium));
        b->setRadius(6);
        b->setButtonHeight(26);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setAccessibleName(titles.at(i));
        segRow->addWidget(b, 1);
        m_tabButtons.append(b);
    }
    column->addWidget(segments);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(buildToolsTab());
    m_stack->addWidget(buildPeekTab());
    m_stack->addWidget(buildFeedbackTab());
    m_stack->addWidget(buildMeetingTab());
    column->addWidget(m_stack);
    // One Tab stop; the arrow keys move through the tabs and choose.
    auto *choice = new SegmentedChoice({m_tabButtons.begin(), m_tabButtons.end()}, this);
    connect(choice, &SegmentedChoice::chosen, this, &BarSettingsPopoverContent::setCurrentTab);
    // Runs once buttons and pages both exist, since it touches both. This also gives the buttons
    // their first colours.
    setCurrentTab(meetingTab);

    // `app` must not be null here: its store, recorder and model hub are all needed for the
    // connections.
    BarToolsStore *store = app->barTools();
    connect(store, &BarToolsStore::enabledToolsChanged, this, &BarSettingsPopoverContent::syncTools);
    connect(store, &BarToolsStore::barPinnedChanged, this, &BarSettingsPopoverContent::syncPeek);
    connect(store, &BarToolsStore::peekCountdownMinutesChanged, this, &BarSettingsPopoverContent::syncPeek);
    // The rail position lives in the app state, not in the store, but its control is on the same
    // tab as the pin and the countdown, so one sync serves all three.
    connect(app, &AppState::edgeRailPositionChanged, this, &BarSettingsPopoverContent::syncPeek);
    connect(store, &BarToolsStore::hapticFeedbackEnabledChanged, this, &BarSettingsPopoverContent::syncFeedback);
    connect(app->recorder(), &AudioCaptureEngine::captureSystemAudioChanged, this,
            &BarSettingsPopoverContent::syncFeedback);
    connect(app->modelHub(), &ModelHubStore::selectedModelIDChanged, this, &BarSettingsPopoverContent::syncEngine);
    // The active entry's name or subtitle may change while the selected id stays the same, so a
    // change of the external configurations refreshes the card too.
    connect(app->modelHub(), &ModelHubStore::externalConfigsChanged, this, &BarSettingsPopoverContent::syncEngine);
    // The signals report only later changes; these calls fill in the values that hold now.
    syncTools();
    syncPeek();
    syncFeedback();
    syncEngine();
}

int BarSettingsPopoverContent::currentTab() const
{
    return m_stack->currentIndex();
}

// `tab` must be an index from 0 to 3. Every button is recoloured on each call, so the previous tab
// needs no remembering: for tab 1, button 1 gets the `ink` text on `canvasBg`, and the other three
// get `ink2` on transparent.
void BarSettingsPopoverContent::setCurrentTab(int tab)
{
    m_stack->setCurrentIndex(tab);
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        FlatButton *b = m_tabButtons.at(i);
        b->setChecked(i == tab);
        b->setColors(i == tab ? TalvikTheme::ink : TalvikTheme::ink2,
                     i == tab ? TalvikTheme::canvasBg : QColor(Qt::transparent));
    }
}

QWidget *BarSettingsPopoverContent::buildToolsTab()
{
    QVBoxLayout *inner = nullptr;
    RoundedPanel *card = surfaceCard(nullptr, 6, &inner);
    // A further tool yielded by `allCases` gets its switch without a change here, but needs its
    // text in `switchLabel`.
    for (EdgeBarTool tool : allCases<EdgeBarTool>()) {
        if (tool == EdgeBarTool::settings)
            continue;
        QCheckBox *box = makeSwitch(switchLabel(tool), card);
        // clicked: only the user's flip, never a sync from the store.
        connect(box, &QCheckBox::clicked, this, [this, tool] {
            if (m_app)
                m_app->barTools()->toggleToolVisibility(tool);
            // The box has already flipped itself by now. Reading the store again makes it show
            // what the store holds, even if the toggle changed nothing there and no signal came.
            syncTools();
        });
        inner->addWidget(box);
        // `syncTools` finds the boxes through this map; a switch left out of it would never follow
        // the store.
        m_toolSwitches.insert(tool, box);
    }
    return page(card);
}

QWidget *BarSettingsPopoverContent::buildPeekTab()
{
    QVBoxLayout *inner = nullptr;
    RoundedPanel *card = surfaceCard(nullptr, 10, &inner);

    auto *positionRow = new QHBoxLayout;
    positionRow->setSpacing(8);
    QLabel *positionLabel = plainLabel(QStringLiteral("막대 위치"), TalvikTheme::fontF(12.5), TalvikTheme::ink, card);
    positionRow->addWidget(positionLabel);
    m_position = new QComboBox(card);
    m_position->setFont(TalvikTheme::fontF(12.5));
    m_position->setAccessibleName(QStringLiteral("막대 위치"));
    // Each item carries its enum value as data. The handler and `syncPeek` go by that data rather
    // than by the row, so the order of the items can change freely.
    for (EdgeRailPosition p : allCases<EdgeRailPosition>())
        m_position->addItem(Formatters::edgeRailPositionLabel(p), int(p));
    ComboValue::describeCurrent(m_position);
    ComboValue::labelBy(m_position, positionLabel);
    // `activated` comes only from the user's choice. `currentIndexChanged` would also fire when
    // `syncPeek` selects the stored position, and would write it back.
    connect(m_position, &QComboBox::activated, this, [this](int index) {
        if (m_app)
            m_app->setEdgeRailPosition(EdgeRailPosition(m_position->itemData(index).toInt()));
    });
    positionRow->addWidget(m_position);
    positionRow->addStretch(1);
    inner->addLayout(positionRow);

    m_pin = makeSwitch(QStringLiteral("막대 화면 가장자리에 고정"), card);
    connect(m_pin, &QCheckBox::clicked, this, [this](bool on) {
        if (m_app)
            m_app->barTools()->setBarPinned(on);
    });
    inner->addWidget(m_pin);

    // A stepper of its own rather than a spin box: a spin box clamps a
    // stored value above its range and reports the clamp as an edit.
    auto *stepRow = new QHBoxLayout;
    stepRow->setSpacing(8);
    // Empty until `syncPeek` writes the minutes into it; the same call sets whether the two step
    // buttons are enabled.
    m_countdown = plainLabel(QString(), TalvikTheme::fontF(12.5), TalvikTheme::ink, card);
    m_countdown->setObjectName(QStringLiteral("settings.countdown"));
    stepRow->addWidget(m_countdown);
    stepRow->addStretch(1);
    auto makeStep = [card](const QString &text, const QString &name) {
        auto *b = new FlatButton(text, card);
        b->setFont(TalvikTheme::font(14, QFont::Medium));
        b->setColors(TalvikTheme::ink, TalvikTheme::canvasBg, TalvikTheme::line);
        b->setRadius(6);
        b->setSquare(26);
        // Holding the button down repeats `clicked`, one minute each time, until `syncPeek`
        // disables the button at the end of the range.
        b->setAutoRepeat(true);
        // The visible text is a bare sign, so assistive tools get a name that says what is being
        // changed.
        b->setAccessibleName(name);
        return b;
    };
    m_down = makeStep(QStringLiteral("−"), QStringLiteral("회의 카운트다운 줄이기"));
    m_up = makeStep(QStringLiteral("+"), QStringLiteral("회의 카운트다운 늘리기"));
    connect(m_down, &QAbstractButton::clicked, this, [this] { stepCountdown(-1); });
    connect(m_up, &QAbstractButton::clicked, this, [this] { stepCountdown(1); });
    stepRow->addWidget(m_down);
    stepRow->addWidget(m_up);
    inner->addLayout(stepRow);
    return page(card);
}

QWidget *BarSettingsPopoverContent::buildFeedbackTab()
{
    QVBoxLayout *inner = nullptr;
    RoundedPanel *card = surfaceCard(nullptr, 10, &inner);
    m_haptic = makeSwitch(QStringLiteral("막대 도구 전환 시 햅틱 피드백"), card);
    connect(m_haptic, &QCheckBox::clicked, this, [this](bool on) {
        if (m_app)
            m_app->barTools()->setHapticFeedbackEnabled(on);
    });
    inner->addWidget(m_haptic);
    m_systemAudio = makeSwitch(QStringLiteral("화상회의 시스템 오디오 함께 녹음"), card);
    // This setting belongs to the recorder, not to the bar tools store. That is why `syncFeedback`
    // is connected to signals of both.
    connect(m_systemAudio, &QCheckBox::clicked, this, [this](bool on) {
        if (m_app)
            m_app->recorder()->setCaptureSystemAudio(on);
    });
    inner->addWidget(m_systemAudio);
    return page(card);
}

// Lays out its own page instead of using `page()`, because a row of buttons has to sit between the
// card and the empty space at the bottom.
QWidget *BarSettingsPopoverContent::buildMeetingTab()
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    QVBoxLayout *inner = nullptr;
    RoundedPanel *card = surfaceCard(w, 4, &inner);
    card->setObjectName(QStringLiteral("settings.engine"));
    inner->addWidget(
        plainLabel(QStringLiteral("현재 활성 전사 엔진"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, card));
    m_engineName = plainLabel(QString(), TalvikTheme::fontF(13.5, QFont::DemiBold), TalvikTheme::ink, card);
    // The name comes from the model's catalogue entry and can be of any length, so it wraps rather
    // than widening the panel.
    m_engineName->setWordWrap(true);
    m_engineName->setObjectName(QStringLiteral("settings.engine.name"));
    inner->addWidget(m_engineName);
    m_engineSubtitle = plainLabel(QString(), TalvikTheme::fontF(11.5), TalvikTheme::ink2, card);
    m_engineSubtitle->setWordWrap(true);
    inner->addWidget(m_engineSubtitle);
    l->addWidget(card);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *hub = new FlatButton(QStringLiteral("Model Hub 열기"), w);
    hub->setFont(TalvikTheme::font(12, QFont::DemiBold));
    hub->setColors(TalvikTheme::white, TalvikTheme::brand);
    hub->setRadius(8);
    hub->setButtonHeight(32);
    hub->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hub->setAccessibleName(hub->text());
    connect(hub, &QAbstractButton::clicked, this, [this] { openMainWindowAt(WorkspaceSpace::models); });
    auto *sync = new FlatButton(QStringLiteral("iPhone 동기화"), w);
    sync->setFont(TalvikTheme::font(12, QFont::Medium));
    sync->setColors(TalvikTheme::ink, TalvikTheme::surface);
    sync->setRadius(8);
    sync->setButtonHeight(32);
    sync->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync->setAccessibleName(sync->text());
    connect(sync, &QAbstractButton::clicked, this, [this] { openMainWindowAt(WorkspaceSpace::sync); });
    row->addWidget(hub, 1);
    row->addWidget(sync, 1);
    l->addLayout(row);
    l->addStretch(1);
    return w;
}

void BarSettingsPopoverContent::syncTools()
{
    if (!m_app)
        return;
    const QList<EdgeBarTool> &enabled = m_app->barTools()->enabledTools();
    // `setChecked` emits `toggled` but not `clicked`, so updating a box here does not toggle the
    // tool again in the store.
    for (auto it = m_toolSwitches.cbegin(); it != m_toolSwitches.cend(); ++it)
        it.value()->setChecked(enabled.contains(it.key()));
}

void BarSettingsPopoverContent::syncPeek()
{
    if (!m_app)
        return;
    BarToolsStore *store = m_app->barTools();
    // `findData` gives -1 when no item carries the stored position, and the box then shows no
    // selection.
    m_position->setCurrentIndex(m_position->findData(int(m_app->edgeRailPosition())));
    m_pin->setChecked(store->barPinned());
    const int minutes = store->peekCountdownMinutes();
    m_countdown->setText(QStringLiteral("회의 카운트다운: ") + QString::number(minutes) + QStringLiteral("분 전"));
    // At 1 minute only the plus button works, at 15 only the minus button. A stored 20 also leaves
    // only minus enabled, so the user can come back into the range.
    m_down->setEnabled(minutes > kMinCountdown);
    m_up->setEnabled(minutes < kMaxCountdown);
}

void BarSettingsPopoverContent::stepCountdown(int delta)
{
    if (!m_app)
        return;
    BarToolsStore *store = m_app->barTools();
    // The step is added before clamping, so a value outside the range lands on its nearest end:
    // from 20, one step down gives 19, which becomes 15. Inside the range, 5 simply becomes 4 or
    // 6.
    const int next = std::clamp(store->peekCountdownMinutes() + delta, kMinCountdown, kMaxCountdown);
    store->setPeekCountdownMinutes(next);
    // Refreshes the text and the buttons directly, so they are right even when the store reports
    // no change.
    syncPeek();
}

void BarSettingsPopoverContent::syncFeedback()
{
    if (!m_app)
        return;
    m_haptic->setChecked(m_app->barTools()->hapticFeedbackEnabled());
    m_systemAudio->setChecked(m_app->recorder()->captureSystemAudio());
}

// Only displays the active entry; nothing on this tab changes the model. Choosing one is left to
// the main window, which the hub button opens at the `models` space.
void BarSettingsPopoverContent::syncEngine()
{
    if (!m_app)
        return;
    const ModelCatalogEntry entry = m_app->modelHub()->activeEntry();
    m_engineName->setText(entry.name);
    m_engineSubtitle->setText(entry.subtitle);
}

void BarSettingsPopoverContent::openMainWindowAt(WorkspaceSpace space)
{
    if (!m_app)
        return;
    // The space is chosen before the window is brought forward, so the window comes up already set
    // to it. If it is the active one already, it is not set again.
    if (m_app->activeSpace() != space)
        m_app->setActiveSpace(space);
    // Leaves the store with no active tool before the main window takes over.
    m_app->barTools()->setActiveTool(std::nullopt);
    // The popover stays on screen; only the main window comes forward.
    EdgeRailWindows::shared().bringMainWindowForward();
}
