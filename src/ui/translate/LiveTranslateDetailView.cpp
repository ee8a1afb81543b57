/*
 * Lays out the live translation workspace: a header, an input row, and below it either an
 * introduction or the list of past turns. Text travels one way, from the input field through
 * triggerSpeak() to the engine; the results come back as rows of the history model, which the
 * delegate paints as cards. The button, placeholder and visible page are derived from the engine,
 * the input field and the model, and are refreshed by their signals. The delegate measures and
 * paints in separate calls, so both must use the same fonts, paddings and wrapping.
 */
#include "ui/translate/LiveTranslateDetailView.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/Announcer.h"
#include "ui/DividerLine.h"
#include "ui/Icons.h"
#include "ui/ListEntry.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/ServiceLinks.h"
#include "ui/translate/StudioWidgets.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

// ---------------------------------------------------------------- card

namespace {

constexpr int kCardPadding = 14;
constexpr int kCardSpacing = 6;
// The gap belongs to the row itself: sizeHint() adds it below the card and paint() leaves it
// unpainted.
constexpr int kCardGap = 10;

QFont timeFont() { return TalvikTheme::monoFont(11); }
QFont badgeFont() { return TalvikTheme::fontF(10.5, QFont::Medium); }
QFont sourceFont() { return TalvikTheme::fontF(12.5); }
QFont translatedFont() { return TalvikTheme::font(14, QFont::Medium); }

// Height of the text when wrapped at word boundaries. The rectangle is far taller than needed so
// that height never limits the result, and the width is held at 10 px or more because a very
// narrow row would otherwise give a zero or negative one.
int wrappedHeight(const QFont &f, const QString &text, int width)
{
    return QFontMetrics(f).boundingRect(QRect(0, 0, std::max(width, 10), 100000), Qt::TextWordWrap, text).height();
}

} // namespace

QString TranslationCardDelegate::voiceLabel(bool usedQwenTTS)
{
    return usedQwenTTS ? QStringLiteral("Qwen3-TTS 복제 발화") : QStringLiteral("시스템 음성");
}

// Measuring wrapped text is the costly part of laying out a long history, so each size is kept
// under its turn's id. The lookup uses the id alone, so a turn's texts have to stay the same for
// as long as the width does.
QSize TranslationCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto turn = index.data(TranslationHistoryModel::TurnRole).value<VoiceTranslationTurn>();
    // Wrapping depends on the width, so a new width makes every stored height invalid and the
    // whole cache is dropped.
    if (m_sizesWidth != option.rect.width()) {
        m_sizes.clear();
        m_sizesWidth = option.rect.width();
    }
    if (const auto it = m_sizes.constFind(turn.id); it != m_sizes.constEnd())
        return *it;
    const int inner = option.rect.width() - 2 * kCardPadding;
    // The header row is as tall as the larger of the time text and the badge, which has 2 px of
    // padding above and below its text.
    const int header = std::max(QFontMetrics(timeFont()).height(), QFontMetrics(badgeFont()).height() + 4);
    // With a header of 17, a source text of 16 and a translation of 20, this is 14 + 17 + 6 + 16 +
    // 6 + 20 + 14 = 93, and the row becomes 103 with the gap.
    const int h = kCardPadding + header + kCardSpacing + wrappedHeight(sourceFont(), turn.sourceText, inner)
        + kCardSpacing + wrappedHeight(translatedFont(), TranslationHistoryModel::translationLine(turn), inner)
        + kCardPadding;
    const QSize size(option.rect.width(), h + kCardGap);
    m_sizes.insert(turn.id, size);
    return size;
}

void TranslationCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto turn = index.data(TranslationHistoryModel::TurnRole).value<VoiceTranslationTurn>();
    // The view uses one painter for its rows, so the pen, font and render hint set here are undone
    // by restore() at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(0, 0, 0, -kCardGap);
    Painting::fillRounded(*p, card, 12, TalvikTheme::surface);
    const QRect inner = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);

    // Row 1: time, badge, flexible space, voice.
    const QFontMetrics tfm(timeFont()), bfm(badgeFont());
    // Must stay the same formula as in sizeHint(), or the texts below shift out of the measured
    // height.
    const int header = std::max(tfm.height(), bfm.height() + 4);
    int x = inner.left();
    const QString time = Formatters::shortDate(turn.timestamp);
    p->setFont(timeFont());
    p->setPen(TalvikTheme::ink3);
    // The 2 px of slack keep rounding in the text measurement from cutting off the last character.
    p->drawText(QRect(x, inner.top(), tfm.horizontalAdvance(time) + 2, header), Qt::AlignVCenter | Qt::AlignLeft, time);
    x += tfm.horizontalAdvance(time) + 8;
    const QString badge = turn.targetLang.toUpper();
    // Centres the badge in the header row: with a header of 20 and a text height of 14, the offset
    // is (20 - 14 - 4) / 2 = 1 and the badge is 18 high. The 12 px of extra width leave 6 px on
    // each side of the text.
    const QRect badgeRect(x, inner.top() + (header - bfm.height() - 4) / 2, bfm.horizontalAdvance(badge) + 12,
                          bfm.height() + 4);
    Painting::fillCapsule(*p, badgeRect, TalvikTheme::brandSoft);
    p->setFont(badgeFont());
    p->setPen(TalvikTheme::brand);
    p->drawText(badgeRect, Qt::AlignCenter, badge);
    const QString voice = voiceLabel(turn.usedQwenTTS);
    p->setPen(turn.usedQwenTTS ? TalvikTheme::success : TalvikTheme::ink3);
    const int voiceLeft = badgeRect.right() + 8;
    // The voice label gets whatever width is left after the badge and is shortened with an
    // ellipsis there. It is measured with the badge font, which is still set on the painter.
    p->drawText(QRect(voiceLeft, inner.top(), inner.right() - voiceLeft, header), Qt::AlignVCenter | Qt::AlignRight,
                bfm.elidedText(voice, Qt::ElideRight, inner.right() - voiceLeft));

    // Rows 2 and 3: the sentence and its translation, wrapped, as plain text.
    int y = inner.top() + header + kCardSpacing;
    // Same helper, font and inner width as in sizeHint(), so the text fills just the height
    // reserved for it.
    const int sh = wrappedHeight(sourceFont(), turn.sourceText, inner.width());
    p->setFont(sourceFont());
    p->setPen(TalvikTheme::ink2);
    p->drawText(QRect(inner.left(), y, inner.width(), sh), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                turn.sourceText);
    y += sh + kCardSpacing;
    const QString line = TranslationHistoryModel::translationLine(turn);
    const int th = wrappedHeight(translatedFont(), line, inner.width());
    p->setFont(translatedFont());
    // A failed translation is set apart by colour only; the wording comes from translationLine(),
    // the same text that was measured.
    p->setPen(turn.translationFailed ? TalvikTheme::warning : TalvikTheme::ink);
    p->drawText(QRect(inner.left(), y, inner.width(), th), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, line);
    p->restore();
}

// ---------------------------------------------------------------- view

QString LiveTranslateDetailView::placeholderFor(const QString &lang)
{
    return QStringLiteral("한국어로 입력하거나 말하면 ") + lang.toUpper()
        + QStringLiteral(" 번역 후 Qwen3-TTS로 발화합니다...");
}

// `app` and its translator must both exist, as the engine is connected to and read before the
// constructor ends. The child widgets and the model are created before the connections, and the
// three initial updates come last because they use all of them.
LiveTranslateDetailView::LiveTranslateDetailView(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_engine(app->translator())
{
    setObjectName(QStringLiteral("LiveTranslateDetailView"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header
    auto *header = new QWidget(this);
    header->setFixedHeight(56);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(24, 0, 24, 0);
    hl->setSpacing(12);
    auto *title = plainLabel(QStringLiteral("실시간 통역 · Qwen3-TTS 음성 복제 스튜디오"),
                             TalvikTheme::font(15, QFont::DemiBold), TalvikTheme::ink, header);
    // With no minimum width and an ignored size hint, the title gives way in a narrow window and
    // the button beside it keeps its full size.
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hl->addWidget(title, 1);
    auto *panelButton = new StudioButton(QStringLiteral("플로팅 자막 창 띄우기 (Super+Alt+T)"), header);
    panelButton->setObjectName(QStringLiteral("floatingPanelButton"));
    panelButton->setAccessibleName(QStringLiteral("플로팅 자막 창 띄우기"));
    panelButton->setFont(TalvikTheme::font(12, QFont::DemiBold));
    panelButton->setSymbol(QStringLiteral("macwindow.on.rectangle"), 12);
    panelButton->setColors(TalvikTheme::white, TalvikTheme::brand);
    panelButton->setPadding(12);
    panelButton->setButtonHeight(32);
    panelButton->setRadius(8);
    // Passing `this` as context ends the connection when the view is destroyed, so the lambda
    // cannot run with a dangling pointer.
    connect(panelButton, &QAbstractButton::clicked, this, [this] { ServiceLinks::toggleLiveTranslatePanel(m_app); });
    hl->addWidget(panelButton);
    root->addWidget(header);
    root->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    // Input row
    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(24, 18, 24, 0);
    inputRow->setSpacing(10);
    auto *field = new RoundedPanel(10, TalvikTheme::surface, this);
    field->setFixedHeight(38);
    auto *fl = new QHBoxLayout(field);
    fl->setContentsMargins(12, 0, 12, 0);
    m_input = new QLineEdit(field);
    m_input->setObjectName(QStringLiteral("translateInput"));
    m_input->setAccessibleName(QStringLiteral("통역할 문장"));
    // The rounded panel around the field provides the background, so the line edit's own frame and
    // fill are turned off.
    m_input->setFrame(false);
    m_input->setFont(TalvikTheme::font(13));
    m_input->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    fl->addWidget(m_input);
    // The focus ring is tied to the input but belongs to the panel, because the input itself has
    // no border left to show it.
    field->setFocusRingFor(m_input);
    inputRow->addWidget(field, 1);
    m_speak = new SpeakButton(this);
    m_speak->setObjectName(QStringLiteral("speakButton"));
    m_speak->setAccessibleName(QStringLiteral("번역 · 발화"));
    m_speak->setFont(TalvikTheme::fontF(12.5, QFont::DemiBold));
    m_speak->setColors(TalvikTheme::white, TalvikTheme::brand);
    m_speak->setPadding(14);
    m_speak->setButtonHeight(38);
    m_speak->setRadius(10);
    m_speak->setSymbol(QStringLiteral("waveform.and.mic"), 12);
    m_speak->setText(QStringLiteral("번역 · 발화"));
    // The size hint is read once, so this has to follow the font, padding, symbol and text above.
    m_speak->setMinimumWidth(m_speak->sizeHint().width() + 8);
    inputRow->addWidget(m_speak);
    root->addLayout(inputRow);
    root->addSpacing(16);

    // Empty state, or the history
    m_stack = new QStackedWidget(this);
    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("translateEmptyState"));
    auto *el = new QVBoxLayout(empty);
    el->setSpacing(10);
    el->addStretch(1);
    auto *symbol = new QLabel(empty);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("translate"), TalvikTheme::ink3, 28, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    el->addWidget(symbol);
    auto *t1 = plainLabel(QStringLiteral("실시간 다국어 통역 및 Qwen3-TTS 음성 복제 발화"),
                          TalvikTheme::font(14, QFont::DemiBold), TalvikTheme::ink, empty);
    t1->setAlignment(Qt::AlignCenter);
    t1->setWordWrap(true);
    el->addWidget(t1);
    auto *t2 = plainLabel(QStringLiteral("좌측에서 3초 음성 샘플을 녹음한 뒤 문장을 입력하면 내 음색으로 번역 발화합니다."),
                          TalvikTheme::fontF(12.5), TalvikTheme::ink3, empty);
    t2->setAlignment(Qt::AlignCenter);
    t2->setWordWrap(true);
    el->addWidget(t2);
    el->addStretch(1);
    el->setContentsMargins(24, 0, 24, 24);
    // Page 0 of the stack. refreshEmpty() selects pages by number, so this one must be added
    // before the list.
    m_stack->addWidget(empty);

    m_model = new TranslationHistoryModel(m_engine, this);
    auto *listBox = new QWidget(m_stack);
    auto *ll = new QVBoxLayout(listBox);
    ll->setContentsMargins(24, 0, 24, 24);
    m_list = new QListView(listBox);
    ll->addWidget(m_list);
    m_list->setObjectName(QStringLiteral("translationHistory"));
    m_list->setAccessibleName(QStringLiteral("통역 기록"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate; being a child of the list is what gets it
    // deleted.
    m_list->setItemDelegate(new TranslationCardDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the cards out again when the list is resized, so that they are measured for the new
    // width.
    m_list->setResizeMode(QListView::Adjust);
    // Laid out a few cards at a time from the top: a new turn on a long
    // history paints at once instead of measuring every card first.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(10);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    ListEntry::sayCurrentRowOnEntry(m_list);
    m_stack->addWidget(listBox);
    root->addWidget(m_stack, 1);

    connect(m_input, &QLineEdit::returnPressed, this, &LiveTranslateDetailView::triggerSpeak);
    connect(m_speak, &QAbstractButton::clicked, this, &LiveTranslateDetailView::triggerSpeak);
    // This fires for clear() as well as for typing, so emptying the field also updates the button.
    connect(m_input, &QLineEdit::textChanged, this, &LiveTranslateDetailView::refreshButton);
    connect(m_engine, &VoiceTranslatorEngine::isSpeakingChanged, this, &LiveTranslateDetailView::refreshButton);
    connect(m_engine, &VoiceTranslatorEngine::targetLanguageChanged, this,
            [this] { m_input->setPlaceholderText(placeholderFor(m_engine->targetLanguage())); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &LiveTranslateDetailView::refreshEmpty);
    // A turn spoken in the original after a failed translation is told to a
    // screen reader; the list only paints its note.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // `last` is inclusive. Visibility is checked for each row, so a view that is not on screen
        // announces nothing.
        for (int row = first; row <= last && isVisible(); ++row) {
            const QModelIndex index = m_model->index(row, 0);
            if (index.data(TranslationHistoryModel::TranslationFailedRole).toBool())
                Announcer::say(this, index.data(TranslationHistoryModel::TranslatedTextRole).toString());
        }
    });
    // The signals report changes only, so the placeholder, button and page are set once from the
    // current state.
    m_input->setPlaceholderText(placeholderFor(m_engine->targetLanguage()));
    refreshButton();
    refreshEmpty();
}

void LiveTranslateDetailView::triggerSpeak()
{
    // Runs in every state: the engine ignores blank text itself.
    const QString text = m_input->text();
    // The text is copied out first, since clearing empties the field. Clearing also runs
    // refreshButton(), which disables the button before the engine is called.
    m_input->clear();
    m_engine->translateAndSpeak(text);
}

// The button is enabled only when the engine is not speaking and the field holds more than
// whitespace. This limits clicks alone: the Return key reaches triggerSpeak() directly, whatever
// state the button is in.
void LiveTranslateDetailView::refreshButton()
{
    const bool speaking = m_engine->isSpeaking();
    m_speak->setBusy(speaking);
    m_speak->setAccessibleName(speaking ? QStringLiteral("발화 중") : QStringLiteral("번역 · 발화"));
    m_speak->setEnabled(!speaking && !m_input->text().trimmed().isEmpty());
}

void LiveTranslateDetailView::refreshEmpty()
{
    // One row is enough to switch from the introduction, page 0, to the history, page 1.
    m_stack->setCurrentIndex(m_model->rowCount() > 0 ? 1 : 0);
}
