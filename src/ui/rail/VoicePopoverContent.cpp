/*
 * Puts three pages over one speech engine and shows one page at a time: a typed sentence, the
 * voice sample, the latest turns. User actions go into VoiceTranslatorEngine, and its signals call
 * the sync and rebuild methods, which read the engine again and overwrite texts, colours and
 * enabled states. The methods test no widget pointer, so the constructor creates all widgets
 * before it calls them.
 */
#include "ui/rail/VoicePopoverContent.h"

#include "app/AppState.h"
#include "core/TextRules.h"
#include "core/VoiceTranslationTurn.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/ComboValue.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/RailContentParts.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// One entry of the language list: `code` is what the engine gets, `label` is what the user reads.
// The code is decoded as Latin-1 and the label as UTF-8.
struct Language {
    const char *code;
    const char *label;
};
// The order here is the order in the combo box. Lookups go by code, so entries can be moved
// without touching other code.
const Language kLanguages[] = {{"en", "영어 (EN)"}, {"ja", "일본어 (JA)"}, {"ko", "한국어 (KO)"}, {"zh", "중국어 (ZH)"}};

// Starts without text or colours; syncVoiceState() supplies both, so a button made here has to be
// handled there as well.
FlatButton *wideButton(QWidget *parent)
{
    auto *b = new FlatButton(QString(), parent);
    b->setFont(TalvikTheme::font(12, QFont::DemiBold));
    b->setButtonHeight(32);
    b->setRadius(8);
    b->setCentered(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// A page's introduction: Tab reaches it, and it is heard with the page's
// first control too.
QLabel *hint(const QString &text, QWidget *parent)
{
    return RailContentParts::readableText(text, TalvikTheme::fontF(11.5), TalvikTheme::ink3, parent);
}

} // namespace

VoicePopoverContent::VoicePopoverContent(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_engine(app->translator())
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    // The position in this list is the number showTab() receives: 0 for typing, 1 for the sample,
    // 2 for the subtitles.
    m_tabs = new SegmentedControl({QStringLiteral("입력"), QStringLiteral("말하기"), QStringLiteral("자막")},
                                  QStringLiteral("음성 탭"), this);
    root->addWidget(m_tabs);
    connect(m_tabs, &SegmentedControl::currentChanged, this, &VoicePopoverContent::showTab);

    // --- language and voice mode ---
    auto *langRow = new QHBoxLayout;
    langRow->setSpacing(8);
    m_language = new QComboBox(this);
    m_language->setAccessibleName(QStringLiteral("언어"));
    m_language->setFixedWidth(115);
    m_language->setFont(TalvikTheme::font(12));
    // The code travels as item data, so choosing row 1 sends "ja" to the engine whatever the label
    // says.
    for (const Language &l : kLanguages)
        m_language->addItem(QString::fromUtf8(l.label), QString::fromLatin1(l.code));
    ComboValue::describeCurrent(m_language);
    ComboValue::labelBy(m_language);
    langRow->addWidget(m_language);
    langRow->addStretch(1);
    m_voiceMode = plainLabel(QString(), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, this);
    langRow->addWidget(m_voiceMode);
    root->addLayout(langRow);
    // activated fires for a choice by the user and not for setCurrentIndex(), so syncLanguage()
    // can move the selection without sending the language back to the engine.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_engine->setTargetLanguage(m_language->itemData(index).toString());
    });

    // --- "입력": type a sentence, it is spoken ---
    QBoxLayout *type = nullptr;
    // card() returns the page and sets `type` to the layout inside it.
    m_typePage = RailContentParts::card(12, 8, &type, this, 12);
    QLabel *typeHint = hint(QStringLiteral("말하기 어려운 상황에서 내 언어로 입력하면 상대 언어로 내 목소리 그대로 말해 줍니다."),
                            m_typePage);
    type->addWidget(typeHint);
    m_draft = RailContentParts::field(QStringLiteral("전달할 문장을 입력하세요..."), QStringLiteral("전달할 문장"), 12.5,
                                      m_typePage);
    m_draft->setAccessibleDescription(typeHint->text());
    type->addWidget(m_draft);
    m_speak = wideButton(m_typePage);
    type->addWidget(m_speak);
    root->addWidget(m_typePage);
    // Return sends in every state, also while the button is disabled.
    connect(m_draft, &QLineEdit::returnPressed, this, &VoicePopoverContent::sendVoice);
    // Shares the slot with Return; the disabled state of the button holds back clicks alone.
    connect(m_speak, &QAbstractButton::clicked, this, &VoicePopoverContent::sendVoice);
    // The button also depends on the draft being non-blank, which no engine signal reports.
    connect(m_draft, &QLineEdit::textChanged, this, &VoicePopoverContent::syncVoiceState);

    // --- "말하기": the voice sample ---
    QBoxLayout *sample = nullptr;
    m_samplePage = RailContentParts::card(12, 10, &sample, this, 12);
    QLabel *sampleHint = hint(QStringLiteral("3초 내 목소리를 한 번만 녹음하면 통화 중 상대 언어로 내 음색을 복제해 발화합니다."),
                              m_samplePage);
    sample->addWidget(sampleHint);
    m_sample = wideButton(m_samplePage);
    m_sample->setAccessibleDescription(sampleHint->text());
    sample->addWidget(m_sample);
    root->addWidget(m_samplePage);
    connect(m_sample, &QAbstractButton::clicked, this, &VoicePopoverContent::recordSample);

    // --- "자막": the newest turns and the floating panel ---
    m_subtitlePage = new QWidget(this);
    auto *subtitles = new QVBoxLayout(m_subtitlePage);
    subtitles->setContentsMargins(0, 0, 0, 0);
    subtitles->setSpacing(8);
    m_noTurns = plainLabel(QStringLiteral("최근 통역 자막 기록이 없습니다."), TalvikTheme::font(12), TalvikTheme::ink3,
                           m_subtitlePage);
    m_noTurns->setContentsMargins(0, 12, 0, 12);
    subtitles->addWidget(m_noTurns);
    // A layout of its own for the cards, so rebuildSubtitles() can empty it without removing the
    // placeholder above or the panel button below.
    m_turns = new QVBoxLayout;
    m_turns->setContentsMargins(0, 0, 0, 0);
    m_turns->setSpacing(8);
    subtitles->addLayout(m_turns);
    FlatButton *panel = RailContentParts::textButton(QStringLiteral("별도 플로팅 자막 창 띄우기"),
                                                     TalvikTheme::fontF(11.5, QFont::Medium), TalvikTheme::brand,
                                                     m_subtitlePage);
    subtitles->addWidget(panel, 0, Qt::AlignLeft);
    root->addWidget(m_subtitlePage);
    root->addStretch(1);
    connect(panel, &QAbstractButton::clicked, this, [this] { ServiceLinks::toggleLiveTranslatePanel(m_app); });

    connect(m_engine, &VoiceTranslatorEngine::targetLanguageChanged, this, &VoicePopoverContent::syncLanguage);
    // Three signals lead to one method because the states overlap: the sample button's text, for
    // example, depends on both the stored sample and a running recording.
    connect(m_engine, &VoiceTranslatorEngine::hasVoiceSampleChanged, this, &VoicePopoverContent::syncVoiceState);
    connect(m_engine, &VoiceTranslatorEngine::isSpeakingChanged, this, &VoicePopoverContent::syncVoiceState);
    connect(m_engine, &VoiceTranslatorEngine::isRecordingSampleChanged, this, &VoicePopoverContent::syncVoiceState);
    connect(m_engine, &VoiceTranslatorEngine::historyInserted, this, &VoicePopoverContent::rebuildSubtitles);

    // The signals report changes, so the state the engine already has is read once here. A popover
    // opened during a recording shows it as running at once.
    syncLanguage();
    syncVoiceState();
    rebuildSubtitles();
    // Hides the two other pages; until this call none of them has been hidden.
    showTab(0);
}

int VoicePopoverContent::tab() const
{
    return m_tabs->current();
}

// Any number other than 0 and 1 shows the subtitles, so exactly one page is visible for every
// value.
void VoicePopoverContent::showTab(int tab)
{
    m_typePage->setVisible(tab == 0);
    m_samplePage->setVisible(tab == 1);
    m_subtitlePage->setVisible(tab != 0 && tab != 1);
}

void VoicePopoverContent::sendVoice()
{
    // The engine trims the text and does nothing with a blank one.
    const QString text = m_draft->text();
    // The text is copied out first. Clearing emits textChanged, so syncVoiceState() disables the
    // button before the engine is even called.
    m_draft->clear();
    m_engine->translateAndSpeak(text);
}

void VoicePopoverContent::recordSample()
{
    // The outcome belongs to the application, not to this popover: a popover
    // closed meanwhile still gets its toast shown. Only a sample this call
    // stored is announced.
    QPointer<AppState> app(m_app);
    // The callback captures the QPointer and not `this`; the pointer turns null if AppState is
    // destroyed before the recording ends. A result of false shows no toast.
    m_engine->recordVoiceSample(kSampleSeconds, m_app, [app](bool stored) {
        if (stored && app)
            app->showToast(QStringLiteral("3.5초 음성 레퍼런스를 저장했습니다."));
    });
}

void VoicePopoverContent::syncLanguage()
{
    // findData() gives -1 for a code that is not in kLanguages, and the combo box then keeps its
    // selection instead of going empty.
    const int index = m_language->findData(m_engine->targetLanguage());
    if (index >= 0)
        m_language->setCurrentIndex(index);
}

// Recomputes everything that depends on the sample, speech, recording or draft, whichever of them
// changed. It alters no engine state, so it can be called at any time once the widgets exist.
void VoicePopoverContent::syncVoiceState()
{
    const bool sample = m_engine->hasVoiceSample();
    m_voiceMode->setText(sample ? QStringLiteral("Qwen3-TTS 내 음색") : QStringLiteral("기본 음성"));
    QPalette pal = m_voiceMode->palette();
    // WindowText is the palette role a QLabel draws its text with.
    pal.setColor(QPalette::WindowText, sample ? TalvikTheme::brand : TalvikTheme::ink3);
    m_voiceMode->setPalette(pal);

    const bool speaking = m_engine->isSpeaking();
    m_speak->setText(speaking ? QStringLiteral("발화 중...") : QStringLiteral("내 목소리로 대신 말하기"));
    // The name stays the action while the visible text switches to the speaking state, so a screen
    // reader finds the button under one name.
    m_speak->setAccessibleName(QStringLiteral("내 목소리로 대신 말하기"));
    m_speak->setColors(TalvikTheme::white, TalvikTheme::brand);
    // Both conditions must hold: three spaces in the draft keep the button disabled, and so does a
    // full sentence while speech is running.
    m_speak->setEnabled(!speaking && !TextRules::isBlank(m_draft->text()));

    const bool recording = m_engine->isRecordingSample();
    // A running recording wins over a stored sample. With a sample and no recording the text
    // offers to record again; with neither it offers the first recording.
    m_sample->setText(recording ? QStringLiteral("녹음 중 (3.5초)...")
                                : sample ? QStringLiteral("3초 내 목소리 다시 녹음")
                                         : QStringLiteral("3초 내 목소리 녹음"));
    m_sample->setAccessibleName(QStringLiteral("목소리 녹음"));
    m_sample->setColors(TalvikTheme::white, recording ? TalvikTheme::danger : TalvikTheme::brand);
    // Depends on the recording alone, so a sample can be started while speech is running.
    m_sample->setEnabled(!recording);
}

void VoicePopoverContent::rebuildSubtitles()
{
    // takeAt() hands over the layout item, and deleting that item does not delete its widget, so
    // both are deleted. The loop ends when takeAt(0) returns null.
    while (QLayoutItem *item = m_turns->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<VoiceTranslationTurn> &history = m_engine->history();
    m_noTurns->setVisible(history.isEmpty());
    // The template argument gives both values one type, as std::min requires. With 9 turns n is 6,
    // with 4 it is 4.
    const qsizetype n = std::min<qsizetype>(history.size(), kShownTurns);
    // Reads from the front of the history, so showing the newest turns relies on the engine
    // keeping them there.
    for (qsizetype i = 0; i < n; ++i) {
        QBoxLayout *col = nullptr;
        QWidget *card = RailContentParts::card(10, 3, &col, m_subtitlePage);
        card->setObjectName(QStringLiteral("subtitleCard"));
        QLabel *source = plainLabel(history.at(i).sourceText, TalvikTheme::fontF(11.5), TalvikTheme::ink3, card);
        source->setWordWrap(true);
        col->addWidget(source);
        const VoiceTranslationTurn &turn = history.at(i);
        // A turn whose translation failed still gets its card; the second line changes to the
        // warning colour.
        QLabel *translated = plainLabel(TranslationHistoryModel::translationLine(turn),
                                        TalvikTheme::fontF(12.5, QFont::Medium),
                                        turn.translationFailed ? TalvikTheme::warning : TalvikTheme::ink, card);
        translated->setWordWrap(true);
        col->addWidget(translated);
        m_turns->addWidget(card);
    }
}
