/*
 * Builds the live-translation panel and keeps its widgets in step with the VoiceTranslatorEngine
 * it reaches through AppState. Picking a language, ticking the voice checkbox or submitting text
 * calls the engine. Changes come back by the signals of the engine and the history model, on which
 * the refresh methods read the state anew and set their widgets. TurnDelegate measures and paints
 * the rows of the history. Without an engine the panel still shows, with the hint in place of the
 * history.
 */
#include "ui/panels/LiveTranslatePanelView.h"

#include "app/AppState.h"
#include "core/TextRules.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/AccessibleText.h"
#include "ui/Announcer.h"
#include "ui/ComboValue.h"
#include "ui/ListEntry.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/panels/PanelWidgets.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kRowPadding = 10;
constexpr int kRowGap = 10;
constexpr int kLineGap = 3;

// One spoken turn: the typed text with the engine tag on its right, and the
// translation below, on a rounded card.
class TurnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is both paddings, one line of the small font, the line gap, the wrapped
    // translation and the gap below the card. paint() divides the same height up again, so a
    // change to fonts or gaps in one needs the same change in the other.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Rows wrap at the list's width.
        const auto *view = qobject_cast<const QListView *>(parent());
        // The viewport's width excludes a visible scroll bar, so text is measured at the width
        // that is really there; option.rect serves when the parent is no list view.
        const int listWidth = view ? view->viewport()->width() : option.rect.width();
        // A viewport of 400 px leaves 380 for text. The floor of 80 keeps the result at 60 or
        // more, so a very narrow list does not yield a zero or negative width to wrap at.
        const int width = std::max(80, listWidth) - 2 * kRowPadding;
        const QFontMetrics small(TalvikTheme::fontF(11.5)), big(TalvikTheme::font(13, QFont::Medium));
        const QString text = index.data(TranslationHistoryModel::TranslatedTextRole).toString();
        const QRect translated = big.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text);
        return {width + 2 * kRowPadding, 2 * kRowPadding + small.height() + kLineGap + translated.height() + kRowGap};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view hands the same painter to one row after another, so font, pen and render hint
        // are put back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The row's last 10 px stay unpainted and form the gap to the next card, which is why
        // sizeHint() adds kRowGap.
        const QRect card = option.rect.adjusted(0, 0, 0, -kRowGap);
        Painting::fillRounded(*p, card, 8, TalvikTheme::canvasBg);
        const QRect inner = card.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
        const bool qwen = index.data(TranslationHistoryModel::UsedQwenTTSRole).toBool();
        const QString tag = LiveTranslatePanelView::engineTag(qwen);
        const QFont tagFont = TalvikTheme::font(10, QFont::Medium);
        const QFont small = TalvikTheme::fontF(11.5);
        const QFont big = TalvikTheme::font(13, QFont::Medium);
        const QFontMetrics tagMetrics(tagFont), smallMetrics(small);
        const int tagWidth = tagMetrics.horizontalAdvance(tag);
        const QRect firstLine(inner.left(), inner.top(), inner.width(), smallMetrics.height());

        p->setFont(tagFont);
        p->setPen(qwen ? TalvikTheme::brand : TalvikTheme::ink3);
        p->drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, tag);
        p->setFont(small);
        p->setPen(TalvikTheme::ink3);
        const QString source = index.data(TranslationHistoryModel::SourceTextRole).toString();
        // The source gives way to the tag: it loses the tag's width plus 8 px. With 380 px inside
        // the card and a tag of 60, the source gets 312.
        p->drawText(firstLine.adjusted(0, 0, -(tagWidth + 8), 0), Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(source, Qt::ElideRight, firstLine.width() - tagWidth - 8));
        p->setFont(big);
        const bool failed = index.data(TranslationHistoryModel::TranslationFailedRole).toBool();
        p->setPen(failed ? TalvikTheme::warning : TalvikTheme::ink);
        // QRect::bottom() is the last pixel row inside the rectangle, hence the + 1. With
        // inner.top() at 10 and a 14 px first line, bottom() is 23 and the translation starts at
        // 27. In a 53 px card inner.bottom() is 42, which leaves 42 - 23 - 3 = 16 px, just the
        // translated height that sizeHint() counted.
        const QRect second(inner.left(), firstLine.bottom() + 1 + kLineGap, inner.width(),
                           inner.bottom() - firstLine.bottom() - kLineGap);
        p->drawText(second, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    index.data(TranslationHistoryModel::TranslatedTextRole).toString());
        if (option.state & QStyle::State_HasFocus)
            Painting::strokeRounded(*p, card, 8, TalvikTheme::brand, 2.0);
        p->restore();
    }
};

} // namespace

QString LiveTranslatePanelView::hintText()
{
    return QStringLiteral("회의 중 한국어로 입력하면 선택한 언어로 번역해 Qwen3-TTS(로컬/BYOK)로 즉시 발화합니다. "
                          "로컬 Qwen3-TTS 서버가 꺼져 있으면 시스템 음성으로 자동 폴백합니다.");
}

// The codes become the picker's item data: they are what goes to the engine and what
// refreshLanguage() looks up, so a label can change freely but a code must match the engine's.
QList<std::pair<QString, QString>> LiveTranslatePanelView::languages()
{
    return {{QStringLiteral("영어"), QStringLiteral("en")},
            {QStringLiteral("일본어"), QStringLiteral("ja")},
            {QStringLiteral("한국어"), QStringLiteral("ko")},
            {QStringLiteral("중국어"), QStringLiteral("zh")}};
}

QString LiveTranslatePanelView::engineTag(bool usedQwenTTS)
{
    return usedQwenTTS ? QStringLiteral("Qwen3-TTS") : QStringLiteral("시스템 TTS");
}

LiveTranslatePanelView::LiveTranslatePanelView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("livePanel.view"));
    // A null app and a null translator are both allowed for. This pointer serves the connections
    // made below; the handlers ask m_app again each time, as the QPointer turns null once the
    // AppState is gone.
    VoiceTranslatorEngine *engine = app ? app->translator() : nullptr;
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 18, 18, 18);
    col->setSpacing(12);

    // Header; its right end leaves room for the panel's close button.
    QHBoxLayout *header =
        panelHeader(QStringLiteral("waveform.and.person.filled"), QStringLiteral("실시간 음성 통역 · Qwen3-TTS"), this);
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("livePanel.language"));
    m_language->setAccessibleName(QStringLiteral("번역 언어"));
    m_language->setFixedWidth(82);
    m_language->setFont(TalvikTheme::font(12));
    for (const auto &[label, code] : languages())
        m_language->addItem(label, code);
    ComboValue::describeCurrent(m_language);
    ComboValue::labelBy(m_language);
    header->addWidget(m_language);
    col->addLayout(header);
    // activated comes only from the user's choice, not from setCurrentIndex(), so
    // refreshLanguage() can set the picker without sending the language back to the engine.
    connect(m_language, &QComboBox::activated, this, [this](int i) {
        if (m_app && m_app->translator())
            m_app->translator()->setTargetLanguage(m_language->itemData(i).toString());
    });

    // Input row: Return always speaks; the button only when there is text.
    m_field = new PanelField(QStringLiteral("말할 내용을 입력하면 번역 후 Qwen3-TTS로 발화합니다..."),
                             QStringLiteral("말할 내용"), this);
    m_field->setObjectName(QStringLiteral("livePanel.input"));
    m_speak = primaryButton(QStringLiteral("번역 발화"), this);
    m_speak->setObjectName(QStringLiteral("livePanel.speak"));
    col->addLayout(inputRow(m_field, m_speak, this, [this] { speakNow(); }, [this] { refreshButton(); }));

    // Voice row.
    auto *voice = new QHBoxLayout;
    voice->setSpacing(10);
    m_clone = new QCheckBox(QStringLiteral("내 목소리 보이스 클로닝 (3초 샘플)"), this);
    m_clone->setObjectName(QStringLiteral("livePanel.clone"));
    m_clone->setAccessibleName(m_clone->text());
    m_clone->setFont(TalvikTheme::fontF(11.5));
    QPalette clonePalette = m_clone->palette();
    clonePalette.setColor(QPalette::WindowText, TalvikTheme::ink2);
    m_clone->setPalette(clonePalette);
    voice->addWidget(m_clone);
    voice->addStretch(1);
    m_voiceStatus = plainLabel(QString(), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, this);
    m_voiceStatus->setObjectName(QStringLiteral("livePanel.voiceStatus"));
    voice->addWidget(m_voiceStatus);
    col->addLayout(voice);
    // Unlike activated, toggled also fires when code changes the box, so refreshVoice() has to
    // block signals or the engine's own value would be passed back to it.
    connect(m_clone, &QCheckBox::toggled, this, [this](bool on) {
        if (m_app && m_app->translator())
            m_app->translator()->setVoiceCloneEnabled(on);
    });

    // History: every spoken turn, or the hint while there is none.
    auto *area = new RoundedPanel(10, TalvikTheme::surface, this);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(10, 10, 10, 10);
    m_historyStack = new QStackedWidget(area);
    m_hint = plainLabel(hintText(), TalvikTheme::fontF(12.5), TalvikTheme::ink3, m_historyStack);
    m_hint->setObjectName(QStringLiteral("livePanel.hint"));
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_history = new QListView(m_historyStack);
    m_history->setObjectName(QStringLiteral("livePanel.history"));
    m_history->setAccessibleName(QStringLiteral("발화 기록"));
    m_history->setFrameShape(QFrame::NoFrame);
    m_history->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_history->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_history->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_history->setSelectionMode(QAbstractItemView::NoSelection);
    m_history->setUniformItemSizes(false);
    m_history->setWordWrap(true);
    // The list must be the delegate's parent: sizeHint() finds the viewport through it.
    m_history->setItemDelegate(new TurnDelegate(m_history));
    // Entered by the keyboard, the history says the turn it is on, also
    // when there is only one.
    ListEntry::sayCurrentRowOnEntry(m_history);
    QPalette listPalette = m_history->palette();
    listPalette.setColor(QPalette::Base, TalvikTheme::surface);
    m_history->setPalette(listPalette);
    m_historyStack->addWidget(m_hint);
    m_historyStack->addWidget(m_history);
    areaLayout->addWidget(m_historyStack);
    col->addWidget(area, 1);
    // With no engine there is no model either; m_model stays null and refreshHistory() keeps to
    // the hint.
    if (engine) {
        m_model = new TranslationHistoryModel(engine, this);
        m_history->setModel(m_model);
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &LiveTranslatePanelView::refreshHistory);
        // A turn spoken in the original after a failed translation is told
        // to a screen reader; the list only paints its note.
        connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            // isVisible() is part of the loop's condition, so turns that arrive while the panel is
            // hidden are not announced, nor are they made up for later.
            for (int row = first; row <= last && isVisible(); ++row) {
                const QModelIndex index = m_model->index(row, 0);
                if (index.data(TranslationHistoryModel::TranslationFailedRole).toBool())
                    Announcer::say(this, index.data(TranslationHistoryModel::TranslatedTextRole).toString());
            }
        });
        connect(m_model, &QAbstractItemModel::modelReset, this, &LiveTranslatePanelView::refreshHistory);
        connect(engine, &VoiceTranslatorEngine::isSpeakingChanged, this, &LiveTranslatePanelView::refreshButton);
        connect(engine, &VoiceTranslatorEngine::targetLanguageChanged, this, &LiveTranslatePanelView::refreshLanguage);
        connect(engine, &VoiceTranslatorEngine::voiceCloneEnabledChanged, this, &LiveTranslatePanelView::refreshVoice);
        connect(engine, &VoiceTranslatorEngine::hasVoiceSampleChanged, this, &LiveTranslatePanelView::refreshVoice);
    }
    // The signals report only later changes, so the starting state is read here once.
    // refreshButton() also leaves the speak button disabled, as the field is still empty.
    refreshLanguage();
    refreshVoice();
    refreshHistory();
    refreshButton();
    setTabOrder(m_field, m_speak);
}

QString LiveTranslatePanelView::inputText() const
{
    return m_field->lineEdit()->text();
}

void LiveTranslatePanelView::speakNow()
{
    // The text has to be read before the field is cleared. Clearing a filled field emits
    // textChanged, which runs refreshButton(), so the button is already disabled when the engine
    // gets the text.
    const QString text = inputText();
    m_field->lineEdit()->clear();
    if (m_app && m_app->translator())
        m_app->translator()->translateAndSpeak(text);
}

void LiveTranslatePanelView::refreshButton()
{
    const bool speaking = m_app && m_app->translator() && m_app->translator()->isSpeaking();
    m_speak->setText(speaking ? QStringLiteral("발화 중") : QStringLiteral("번역 발화"));
    AccessibleText::setName(m_speak, m_speak->text());
    m_speak->setEnabled(!speaking && !TextRules::isBlank(inputText()));
}

void LiveTranslatePanelView::refreshLanguage()
{
    if (!m_app || !m_app->translator())
        return;
    // findData() gives -1 for a code that is not in languages(), and setCurrentIndex(-1) then
    // leaves the picker with nothing selected rather than a wrong language.
    const int i = m_language->findData(m_app->translator()->targetLanguage());
    m_language->setCurrentIndex(i);
}

void LiveTranslatePanelView::refreshVoice()
{
    VoiceTranslatorEngine *engine = m_app ? m_app->translator() : nullptr;
    const bool clone = engine && engine->voiceCloneEnabled();
    if (m_clone->isChecked() != clone) {
        const QSignalBlocker block(m_clone);
        m_clone->setChecked(clone);
    }
    const bool sample = engine && engine->hasVoiceSample();
    m_voiceStatus->setText(sample ? QStringLiteral("샘플 등록됨") : QStringLiteral("기본 음성"));
    QPalette pal = m_voiceStatus->palette();
    pal.setColor(QPalette::WindowText, sample ? TalvikTheme::success : TalvikTheme::ink3);
    m_voiceStatus->setPalette(pal);
}

void LiveTranslatePanelView::refreshHistory()
{
    const bool empty = !m_model || m_model->rowCount() == 0;
    // The two pages have different pointer types, so one is cast to QWidget to give the
    // conditional a common type.
    m_historyStack->setCurrentWidget(empty ? static_cast<QWidget *>(m_hint) : m_history);
}
