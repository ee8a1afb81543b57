/*
 * Turns a typed or preset request about the selected meeting into a draft that can be copied. The
 * constructor builds the widgets and ties them to the application state; runDraft packs the
 * meeting's Markdown and the request into one chat message and numbers it. The reply callback
 * picks the model's answer or the locally built share text, stores it through setResult, and then
 * updates the engine line and the buttons. m_result stays empty while the hint is on show, and
 * both the copy button and copyResult depend on that.
 */
#include "ui/panels/GlobalContextAssistantView.h"

#include "app/AppState.h"
#include "core/Graphemes.h"
#include "core/TextRules.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/AccessibleText.h"
#include "ui/Announcer.h"
#include "ui/PlainLabel.h"
#include "ui/ReadableLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/panels/PanelWidgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Fills the notes part of the message when no meeting is selected, so the message keeps its
// two-part form and the model can tell that there are no notes.
const QString kNoMeetingContext = QStringLiteral("(선택된 회의록 없음)");
constexpr int kChipTextWidth = 190;
} // namespace

QString GlobalContextAssistantView::systemPrompt()
{
    return QStringLiteral("You are Talvik Mac meeting assistant. Use the provided meeting notes to write a concise "
                          "Korean draft without emojis.");
}

QString GlobalContextAssistantView::hintText()
{
    return QStringLiteral("최근 회의록 문맥을 바탕으로 Slack·메일·Notion 어디서나 바로 붙여넣을 문장을 생성합니다. "
                          "(로컬 Ollama / BYOK LLM 연결)");
}

// The first string of a pair labels the chip and is its accessible name; the second replaces the
// text in the request field when the chip is clicked.
QList<std::pair<QString, QString>> GlobalContextAssistantView::presets()
{
    return {
        {QStringLiteral("슬랙 요약 초안"), QStringLiteral("방금 회의 내용을 슬랙 채널 공유용 3줄 요약과 할 일로 정리해 줘")},
        {QStringLiteral("후속 메일 작성"), QStringLiteral("회의 참석자들에게 보낼 간결한 팔로업 메일 초안을 작성해 줘")},
        {QStringLiteral("결정사항만 추출"), QStringLiteral("회의에서 최종 확정된 결정사항만 항목별로 뽑아 줘")},
    };
}

QString GlobalContextAssistantView::contextText(const std::optional<MeetingRecord> &meeting)
{
    if (!meeting)
        return kNoMeetingContext;
    // Only the beginning of the export is sent, at most kContextMaxChars (4000), so whatever a
    // long meeting has after that does not reach the model.
    return Graphemes::first(AppState::exportMarkdown(*meeting), kContextMaxChars);
}

QString GlobalContextAssistantView::userMessage(const QString &context, const QString &request)
{
    // With the context "A" and the request "B" this gives "회의록:\nA\n\n요청:\nB"; the blank line
    // separates the notes from the request.
    return QStringLiteral("회의록:\n") + context + QStringLiteral("\n\n요청:\n") + request;
}

// Needs no model, only the record. Empty fields leave out their whole section, heading included,
// so a meeting with nothing but a title gives the greeting line alone.
QString GlobalContextAssistantView::fallbackSummary(const std::optional<MeetingRecord> &meeting)
{
    if (!meeting)
        return QStringLiteral("로컬 LLM(Ollama) 또는 BYOK LLM 엔드포인트를 설정하면 자유로운 문맥 생성을 사용할 수 있습니다.");
    // The parts are joined with one line break and each section starts with another, which makes
    // the blank line between them: title "A" and summary "B" become "[A] 회의 공유드립니다.\n\n요약:\nB".
    QStringList parts;
    parts << QLatin1Char('[') + meeting->title + QStringLiteral("] 회의 공유드립니다.");
    if (!meeting->summary.isEmpty())
        parts << QStringLiteral("\n요약:\n") + meeting->summary;
    auto bullets = [](const QStringList &items) {
        QStringList lines;
        for (const QString &i : items)
            lines << QStringLiteral("- ") + i;
        return lines.join(QLatin1Char('\n'));
    };
    if (!meeting->decisions.isEmpty())
        parts << QStringLiteral("\n결정 사항:\n") + bullets(meeting->decisions);
    if (!meeting->actionItems.isEmpty())
        parts << QStringLiteral("\n후속 할 일:\n") + bullets(meeting->actionItems);
    return parts.join(QLatin1Char('\n'));
}

// `app` may be null: the view is then built without connections, the meeting chip stays hidden and
// runDraft returns at once.
GlobalContextAssistantView::GlobalContextAssistantView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("contextPanel.view"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 18, 18, 18);
    col->setSpacing(12);

    // Header; its right end leaves room for the panel's close button.
    QHBoxLayout *header = panelHeader(QStringLiteral("sparkles"), QStringLiteral("회의 문맥 어시스턴트"), this);
    m_meetingChip = new CapsuleLabel(TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink2, this);
    m_meetingChip->setObjectName(QStringLiteral("contextPanel.meeting"));
    m_meetingChip->setAccessibleName(QStringLiteral("선택된 회의"));
    header->addWidget(m_meetingChip);
    col->addLayout(header);

    // Request row.
    m_field = new PanelField(QStringLiteral("예: 오늘 회의 결정사항을 슬랙 공유용 3줄로 정리해 줘"),
                             QStringLiteral("요청"), this);
    m_field->setObjectName(QStringLiteral("contextPanel.request"));
    m_generate = primaryButton(QStringLiteral("생성"), this);
    m_generate->setObjectName(QStringLiteral("contextPanel.generate"));
    m_generate->setAccessibleName(QStringLiteral("생성"));
    col->addLayout(inputRow(m_field, m_generate, this, [this] { runDraft(); }, [this] { refreshButtons(); }));

    // Preset chips: each sets the request, then drafts.
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const auto &[title, text] : presets()) {
        auto *chip = new PanelButton(title, this);
        chip->setAccessibleName(title);
        chip->setFont(TalvikTheme::font(11, QFont::Medium));
        chip->setColors(TalvikTheme::ink2, TalvikTheme::surface);
        chip->setRadius(-1);
        chip->setPadding(9, 5);
        // The request text is copied into the lambda, because the list that presets() returned is
        // gone once the loop ends, long before a click.
        connect(chip, &QAbstractButton::clicked, this, [this, text = text] {
            // Whatever the user had typed is replaced, and runDraft reads the field, so the text
            // must be set first. The chips stay enabled during a draft; a click then starts a
            // newer one that supersedes it.
            m_field->lineEdit()->setText(text);
            runDraft();
        });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    col->addLayout(chips);

    // Result area: the draft or the hint, selectable.
    auto *area = new RoundedPanel(10, TalvikTheme::surface, this);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(8, 10, 4, 10);
    m_scroll = new QScrollArea(area);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The label wraps its words to the width of the viewport, so only vertical scrolling is
    // needed.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    QPalette areaPalette = m_scroll->palette();
    areaPalette.setColor(QPalette::Base, TalvikTheme::surface);
    areaPalette.setColor(QPalette::Window, TalvikTheme::surface);
    m_scroll->setPalette(areaPalette);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0 0 0 0; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                                .arg(TalvikTheme::line.name()));
    // The draft or the hint: Tab reaches it after the preset chips, and a
    // screen reader reads the draft itself (the label's text) and what it is.
    auto *result = new ReadableLabel(nullptr);
    result->setFont(TalvikTheme::font(13));
    result->setObjectName(QStringLiteral("contextPanel.result"));
    result->setAccessibleDescription(QStringLiteral("생성 결과"));
    result->setWordWrap(true);
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_resultLabel = result;
    m_resultLabel->setContentsMargins(4, 2, 8, 2); // room for the focus ring
    m_scroll->setWidget(m_resultLabel);
    m_resultLabel->setAutoFillBackground(false); // setWidget turned it on
    areaLayout->addWidget(m_scroll);
    // The stretch gives the result area the spare height of the panel; the other rows keep their
    // own.
    col->addWidget(area, 1);

    // Footer: the model in use and the copy button.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_engine = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::ink3, this);
    m_engine->setObjectName(QStringLiteral("contextPanel.engine"));
    footer->addWidget(m_engine, 1);
    m_copy = new PanelButton(QStringLiteral("클립보드 복사"), this);
    m_copy->setObjectName(QStringLiteral("contextPanel.copy"));
    m_copy->setAccessibleName(QStringLiteral("클립보드 복사"));
    m_copy->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_copy->setColors(TalvikTheme::brand);
    m_copy->setPadding(4, 2);
    connect(m_copy, &QAbstractButton::clicked, this, &GlobalContextAssistantView::copyResult);
    footer->addWidget(m_copy);
    col->addLayout(footer);

    if (app) {
        connect(app, &AppState::selectedMeetingIDChanged, this, &GlobalContextAssistantView::refreshMeetingChip);
        connect(app, &AppState::meetingsChanged, this, &GlobalContextAssistantView::refreshMeetingChip);
        connect(app, &AppState::meetingChanged, this, &GlobalContextAssistantView::refreshMeetingChip);
        if (app->translator())
            connect(app->translator(), &VoiceTranslatorEngine::llmModelChanged, this,
                    &GlobalContextAssistantView::refreshEngine);
    }
    // Brings the new widgets to their starting state: setResult with an empty string shows the
    // hint and hides the copy button, and sends no resultChanged because m_result is already
    // empty.
    refreshMeetingChip();
    refreshEngine();
    setResult(QString());
    refreshButtons();
    setTabOrder(m_field, m_generate);
}

QString GlobalContextAssistantView::prompt() const
{
    return m_field->lineEdit()->text();
}

void GlobalContextAssistantView::refreshMeetingChip()
{
    // m_app is a QPointer and turns null when the application state is destroyed, which counts
    // here as no meeting selected.
    const std::optional<MeetingRecord> m = m_app ? m_app->selectedMeeting() : std::nullopt;
    m_meetingChip->setVisible(m.has_value());
    m_meetingChip->setText(m ? m->title : QString(), kChipTextWidth);
}

void GlobalContextAssistantView::refreshEngine()
{
    // After a fallback the line keeps giving the reason even when the model setting changes, since
    // m_usedFallback describes the text on show and changes only with the next accepted reply.
    if (m_usedFallback) {
        m_engine->setText(QStringLiteral("엔진: 기본 문안 (") + m_fallbackReason + QLatin1Char(')'));
        return;
    }
    const QString model = m_app && m_app->translator() ? m_app->translator()->llmModel() : QString();
    m_engine->setText(QStringLiteral("엔진: ") + model + QStringLiteral(" (로컬/BYOK)"));
}

// Must run whenever the request text or m_generating changes, as both decide whether the button is
// enabled. The accessible name follows the visible text, so a screen reader also learns that a
// draft is under way.
void GlobalContextAssistantView::refreshButtons()
{
    m_generate->setText(m_generating ? QStringLiteral("생성 중") : QStringLiteral("생성"));
    AccessibleText::setName(m_generate, m_generate->text());
    m_generate->setEnabled(!m_generating && !TextRules::isBlank(prompt()));
}

void GlobalContextAssistantView::setResult(const QString &r)
{
    // Compared before m_result is overwritten. A draft identical to the last one repaints the
    // label but sends no resultChanged.
    const bool changed = r != m_result;
    m_result = r;
    const bool empty = r.isEmpty();
    m_resultLabel->setText(empty ? hintText() : r);
    QPalette pal = m_resultLabel->palette();
    // The hint is drawn in a paler ink than a draft, so that it does not pass for a result.
    pal.setColor(QPalette::WindowText, empty ? TalvikTheme::ink3 : TalvikTheme::ink);
    m_resultLabel->setPalette(pal);
    m_copy->setVisible(!empty);
    if (changed)
        Q_EMIT resultChanged();
}

void GlobalContextAssistantView::setGenerating(bool g)
{
    if (g == m_generating)
        return;
    // The flag changes before the buttons are refreshed and the signal goes out, so both see the
    // new state.
    m_generating = g;
    refreshButtons();
    Q_EMIT generatingChanged();
}

void GlobalContextAssistantView::runDraft()
{
    // Checked here as well as in refreshButtons, because the chips and outside callers reach
    // runDraft without the generate button.
    const QString request = prompt().trimmed();
    if (request.isEmpty() || !m_app || !m_app->translator())
        return;
    // If draft 2 starts while draft 1 is waiting, m_draftSeq is 2 and the reply carrying 1 returns
    // early. It also leaves m_generating on, so the button stays busy until reply 2 arrives.
    const quint64 seq = ++m_draftSeq;
    setGenerating(true);

    VoiceTranslatorEngine::ChatRequest chat;
    chat.systemPrompt = systemPrompt();
    chat.userText = userMessage(contextText(m_app->selectedMeeting()), request);
    chat.temperature = 0.2;
    chat.timeoutMs = m_timeoutMs;
    m_app->translator()->sendChatCompletion(chat, this, [this, seq](const VoiceTranslatorEngine::ChatReply &reply) {
        // A draft started later owns the result; this reply is dropped.
        if (seq != m_draftSeq)
            return;
        // An answer without content counts as a failure too. The reason below is set in either
        // case, but refreshEngine reads it only while m_usedFallback is true.
        m_usedFallback = !(reply.outcome == VoiceTranslatorEngine::ChatOutcome::Answered && !reply.content.isEmpty());
        // Why: no connection, an error the server answered with, or an empty answer.
        if (reply.outcome == VoiceTranslatorEngine::ChatOutcome::Answered)
            m_fallbackReason = QStringLiteral("언어 모델의 빈 답");
        else if (reply.outcome == VoiceTranslatorEngine::ChatOutcome::ServerError)
            m_fallbackReason = QStringLiteral("언어 모델 서버 오류: ") + VoiceTranslatorEngine::serverErrorReason(reply);
        else
            m_fallbackReason = QStringLiteral("언어 모델 연결 실패");
        if (!m_usedFallback)
            setResult(VoiceTranslatorEngine::withoutReasoning(reply.content).trimmed());
        else // the share text of the meeting selected now
            setResult(fallbackSummary(m_app ? m_app->selectedMeeting() : std::nullopt));
        // Has to come after the flag and the reason are set and before the announcement, which
        // reads the engine line's text.
        refreshEngine();
        // Comes after the result is stored, so a listener to generatingChanged finds the finished
        // text in result().
        setGenerating(false);
        // Painted in the result area; a screen reader is told that it is
        // there and, after a failure, what made it.
        Announcer::say(this, m_usedFallback ? QStringLiteral("문맥 초안을 만들었습니다. ") + m_engine->text()
                                            : QStringLiteral("문맥 초안을 만들었습니다."));
    });
}

void GlobalContextAssistantView::copyResult()
{
    // The hint in the label is not a result and is never copied.
    if (m_result.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_result);
    if (m_app)
        m_app->showToast(QStringLiteral("문맥 초안이 복사되었습니다."));
}
