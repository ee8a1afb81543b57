/*
 * Shows the selected meeting in three tabs: its notes with reminder buttons, the start of its
 * transcript, and a field for questions about it. Signals of AppState lead to followSelection(),
 * which switches between the empty state and the meeting and has the first two pages rebuilt where
 * their content differs from the copy in m_shown. A question goes with a transcript excerpt to the
 * translator's chat call; the reply, or a text search of the transcript when the call fails, ends
 * up in setAnswer(). Questions are numbered, so only the reply to the latest one is shown.
 */
#include "ui/rail/NotesPopoverContent.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "core/TextRules.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/Announcer.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/RailContentParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

namespace {

// Shown when the endpoint is refused; no transcript search takes place in that case.
const QString kSecurityText = QStringLiteral("보안상 HTTPS 또는 로컬(127.0.0.1/localhost) LLM 주소만 허용됩니다.");
const QString kOfflineText = QStringLiteral("로컬 LLM(Ollama)이 오프라인이며 일치하는 발언을 찾지 못했습니다.");

QLabel *selectableText(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = plainLabel(text, font, color, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return l;
}

QLabel *wrapped(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = plainLabel(text, font, color, parent);
    l->setWordWrap(true);
    return l;
}

// Empties a page but keeps its layout, which rebuildPages() fills again. Only direct children are
// deleted, as each card deletes its own labels and buttons; a deeper search would list widgets
// that are already gone when the loop reaches them. Deleting at once means the new cards never
// share the page with the old ones.
void clearLayout(QWidget *page)
{
    for (QWidget *w : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete w;
}

// The outcome of a reminder asked from the popover (stored, or why not)
// comes as a toast, which a main window shows; the popover, where the user
// is, also tells it to a screen reader, even with no main window open.
void sayNextToast(AppState *app, QWidget *anchor)
{
    // The slot needs its own connection to end it, but the handle exists only once connect() has
    // returned. So the slot holds a shared pointer that is filled afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(app, &AppState::toastMessageChanged, anchor, [app, anchor, connection] {
        // A change that clears the toast carries no message and leaves the connection waiting.
        // With `anchor` as the context, the connection also ends when the popover's content goes.
        if (const auto message = app->toastMessage()) {
            QObject::disconnect(*connection);
            Announcer::say(anchor, *message);
        }
    });
}

QVBoxLayout *column(QWidget *page, int spacing)
{
    auto *col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    return col;
}

} // namespace

NotesPopoverContent::NotesPopoverContent(AppState *app, std::function<void()> openMainWindow, QWidget *parent)
    : QWidget(parent), m_app(app), m_openMainWindow(std::move(openMainWindow))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // --- empty state ---
    m_emptyState = new QWidget(this);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(10);
    QLabel *none = plainLabel(QStringLiteral("저장된 회의가 없습니다."), TalvikTheme::fontF(12.5), TalvikTheme::ink3,
                              m_emptyState);
    none->setAlignment(Qt::AlignCenter);
    empty->addWidget(none);
    FlatButton *demo = RailContentParts::textButton(QStringLiteral("샘플 회의 불러오기"), TalvikTheme::font(12, QFont::DemiBold),
                                  TalvikTheme::brand, m_emptyState);
    empty->addWidget(demo, 0, Qt::AlignHCenter);
    root->addWidget(m_emptyState);
    // The button does not switch the view itself; followSelection() does, when AppState reports a
    // change.
    connect(demo, &QAbstractButton::clicked, m_app, &AppState::loadDemoMeeting);

    // --- a meeting ---
    m_meetingView = new QWidget(this);
    auto *view = column(m_meetingView, 12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    // One line, ending in "…" when the title is wider than the header; the
    // title never widens the popover. Tab reaches it and a screen reader
    // reads the whole title.
    m_title = new ElidedReadableLabel(m_meetingView);
    m_title->setFont(TalvikTheme::fontF(13.5, QFont::DemiBold));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, TalvikTheme::ink);
    m_title->setPalette(titlePalette);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    FlatButton *full = RailContentParts::textButton(QStringLiteral("전체 창"), TalvikTheme::font(11, QFont::Medium), TalvikTheme::brand,
                                  m_meetingView);
    header->addWidget(full);
    view->addLayout(header);
    connect(full, &QAbstractButton::clicked, this, [this] {
        // The space is set before the window comes forward, so that the meetings are what it
        // shows.
        if (m_app->activeSpace() != WorkspaceSpace::meetings)
            m_app->setActiveSpace(WorkspaceSpace::meetings);
        if (m_openMainWindow)
            m_openMainWindow();
    });

    // The order of the labels fixes the numbers showTab() works with: 0 notes, 1 transcript, 2
    // questions.
    m_tabs = new SegmentedControl({QStringLiteral("메모 · 결정"), QStringLiteral("원본 전사문"),
                                   QStringLiteral("회의에 질문")},
                                  QStringLiteral("회의 메모 탭"), m_meetingView);
    view->addWidget(m_tabs);
    connect(m_tabs, &SegmentedControl::currentChanged, this, &NotesPopoverContent::showTab);

    // This page and the transcript page start with an empty vertical layout. rebuildPages() casts
    // to that type without a check, so neither may get another kind of layout here.
    m_notesPage = new QWidget(m_meetingView);
    column(m_notesPage, 10);
    view->addWidget(m_notesPage);
    m_transcriptPage = new QWidget(m_meetingView);
    column(m_transcriptPage, 8);
    view->addWidget(m_transcriptPage);

    // --- questions: kept across meetings and tabs ---
    m_questionsPage = new QWidget(m_meetingView);
    auto *questions = column(m_questionsPage, 8);
    auto *askRow = new QHBoxLayout;
    askRow->setSpacing(6);
    m_question = RailContentParts::field(QStringLiteral("이 회의에 대해 궁금한 점을 물어보세요..."),
                                         QStringLiteral("회의에 질문"), 12.5, m_questionsPage);
    askRow->addWidget(m_question, 1);
    m_askButton = new FlatButton(QStringLiteral("질문"), m_questionsPage);
    m_askButton->setAccessibleName(QStringLiteral("질문"));
    m_askButton->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_askButton->setColors(TalvikTheme::white, TalvikTheme::brand);
    m_askButton->setPadding(12);
    m_askButton->setButtonHeight(28);
    m_askButton->setRadius(7);
    askRow->addWidget(m_askButton);
    questions->addLayout(askRow);
    QBoxLayout *answerCol = nullptr;
    m_answerCard = RailContentParts::card(12, 0, &answerCol, m_questionsPage);
    // Tab reaches the answer, which a screen reader reads (the label's text)
    // with what it is; each answer is also said as it arrives.
    m_answerLabel = RailContentParts::readableText(QString(), TalvikTheme::fontF(12.5), TalvikTheme::ink, m_answerCard);
    m_answerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_answerLabel->setAccessibleDescription(QStringLiteral("답변"));
    answerCol->addWidget(m_answerLabel);
    m_answerCard->hide();
    questions->addWidget(m_answerCard);
    view->addWidget(m_questionsPage);
    root->addWidget(m_meetingView);
    root->addStretch(1);

    // Return always asks, also while an answer is on its way.
    connect(m_question, &QLineEdit::returnPressed, this, &NotesPopoverContent::askMeeting);
    connect(m_askButton, &QAbstractButton::clicked, this, &NotesPopoverContent::askMeeting);
    connect(m_question, &QLineEdit::textChanged, this, &NotesPopoverContent::updateAskButton);

    // A new selection, a changed list and a change to the selected meeting all end in the same
    // place. An extra call costs little, as rebuildPages() leaves unchanged pages alone.
    connect(m_app, &AppState::selectedMeetingIDChanged, this, &NotesPopoverContent::followSelection);
    connect(m_app, &AppState::meetingsChanged, this, &NotesPopoverContent::followSelection);
    connect(m_app, &AppState::meetingChanged, this, [this](const QString &id) {
        if (m_app->selectedMeetingID() == id)
            followSelection();
    });
    // Sets the first state by hand, as the connections above only report later changes.
    followSelection();
    showTab(0);
    updateAskButton();
}

int NotesPopoverContent::tab() const
{
    return m_tabs->current();
}

// Pages are hidden, not emptied, so a typed question and its answer survive a change of tab. Any
// number other than 0 and 1 stands for the questions, so one page is always chosen.
void NotesPopoverContent::showTab(int tab)
{
    m_notesPage->setVisible(tab == 0);
    m_transcriptPage->setVisible(tab == 1);
    m_questionsPage->setVisible(tab != 0 && tab != 1);
}

void NotesPopoverContent::followSelection()
{
    const std::optional<MeetingRecord> m = m_app->selectedMeeting();
    m_emptyState->setVisible(!m);
    m_meetingView->setVisible(bool(m));
    if (!m) {
        // With no copy to compare against, the next meeting fills both pages anew.
        m_shown.reset();
        return;
    }
    m_title->setFullText(m->title);
    m_title->setToolTip(plainToolTip(m->title));
    rebuildPages(*m);
}

// Rebuilds a page only when something it depends on has changed, so an unrelated change to the
// meeting leaves the widgets, and with them a text selection or the focus, in place. The pages are
// compared separately: a new transcript segment does not touch the notes.
void NotesPopoverContent::rebuildPages(const MeetingRecord &m)
{
    auto sameTranscriptStart = [](const MeetingRecord &a, const MeetingRecord &b) {
        // Only segments that get a card count: one appended beyond the first kTranscriptCards
        // causes no rebuild. For a shorter transcript mid() returns what is there.
        return a.segments.mid(0, kTranscriptCards) == b.segments.mid(0, kTranscriptCards);
    };
    // The title counts although this page does not show it, because each reminder button carries a
    // copy of it.
    const bool notesSame = m_shown && m_shown->title == m.title && m_shown->summary == m.summary
        && m_shown->decisions == m.decisions && m_shown->actionItems == m.actionItems;
    const bool transcriptSame = m_shown && sameTranscriptStart(*m_shown, m);
    // Must come after both comparisons: stored earlier, the new meeting would be compared with
    // itself and neither page would ever be rebuilt.
    m_shown = m;

    if (!notesSame) {
        clearLayout(m_notesPage);
        auto *col = static_cast<QVBoxLayout *>(m_notesPage->layout());
        const QFont heading = TalvikTheme::fontF(11.5, QFont::DemiBold);
        const QFont body = TalvikTheme::fontF(12.5);
        // Empty sections get no card; a meeting without summary, decisions and action items leaves
        // the page blank.
        if (!m.summary.isEmpty()) {
            QBoxLayout *c = nullptr;
            QWidget *card = RailContentParts::card(12, 4, &c, m_notesPage);
            c->addWidget(plainLabel(QStringLiteral("요약"), heading, TalvikTheme::ink2, card));
            c->addWidget(selectableText(m.summary, body, TalvikTheme::ink, card));
            col->addWidget(card);
        }
        if (!m.decisions.isEmpty()) {
            QBoxLayout *c = nullptr;
            QWidget *card = RailContentParts::card(12, 5, &c, m_notesPage);
            c->addWidget(plainLabel(QStringLiteral("결정 사항"), heading, TalvikTheme::ink2, card));
            for (const QString &d : m.decisions)
                c->addWidget(wrapped(QStringLiteral("· ") + d, body, TalvikTheme::ink, card));
            col->addWidget(card);
        }
        if (!m.actionItems.isEmpty()) {
            QBoxLayout *c = nullptr;
            QWidget *card = RailContentParts::card(12, 8, &c, m_notesPage);
            c->addWidget(plainLabel(QStringLiteral("실행 항목 · 후속 조치"), heading, TalvikTheme::ink2, card));
            for (const QString &item : m.actionItems) {
                auto *row = new QHBoxLayout;
                row->setSpacing(8);
                row->addWidget(wrapped(item, body, TalvikTheme::ink, card), 1);
                auto *remind = new FlatButton(QStringLiteral("미리 알림"), card);
                remind->setAccessibleName(QStringLiteral("미리 알림"));
                // The buttons all bear the same name, so the description tells a screen reader
                // which item each belongs to.
                remind->setAccessibleDescription(item);
                remind->setFont(TalvikTheme::font(11, QFont::Medium));
                remind->setColors(TalvikTheme::brand, TalvikTheme::canvasBg, TalvikTheme::line);
                remind->setPadding(8);
                remind->setButtonHeight(24);
                remind->setRadius(6);
                // Copied for the slot, since `m` may be gone by the time the button is clicked.
                const QString title = m.title;
                connect(remind, &QAbstractButton::clicked, this, [this, item, title] {
                    // Listens before it asks, so that a toast set during the call is not missed.
                    sayNextToast(m_app, this);
                    m_app->addActionToReminders(item, title);
                });
                row->addWidget(remind, 0, Qt::AlignVCenter);
                c->addLayout(row);
            }
            col->addWidget(card);
        }
    }

    if (!transcriptSame) {
        clearLayout(m_transcriptPage);
        auto *col = static_cast<QVBoxLayout *>(m_transcriptPage->layout());
        const qsizetype n = std::min<qsizetype>(m.segments.size(), kTranscriptCards);
        for (qsizetype i = 0; i < n; ++i) {
            const TranscriptSegment &s = m.segments.at(i);
            QBoxLayout *c = nullptr;
            QWidget *card = RailContentParts::card(10, 2, &c, m_transcriptPage);
            card->setObjectName(QStringLiteral("transcriptCard"));
            auto *line = new QHBoxLayout;
            line->setSpacing(6);
            line->addWidget(plainLabel(Formatters::clock(s.start), TalvikTheme::monoFont(10), TalvikTheme::ink3, card));
            line->addWidget(plainLabel(s.speaker, TalvikTheme::fontF(11.5, QFont::DemiBold), TalvikTheme::brand, card));
            line->addStretch(1);
            c->addLayout(line);
            c->addWidget(selectableText(s.text, TalvikTheme::fontF(12.5), TalvikTheme::ink, card));
            col->addWidget(card);
        }
    }
}

QString NotesPopoverContent::systemPrompt()
{
    // The blank line at the end parts the rules from the excerpt askMeeting() appends. Each
    // excerpt line starts with a time, which gives the model something to cite.
    return QStringLiteral("Answer in concise Korean using ONLY the meeting transcript below. Cite timestamps like "
                          "[00:19].\n\n");
}

// Makes one line per segment: clock text 00:19, speaker A and text "Agreed" give "[00:19 A]
// Agreed". Only the first kPromptSegments segments go in, so the model learns nothing of what was
// said after them.
QString NotesPopoverContent::promptExcerpt(const QList<TranscriptSegment> &segments)
{
    QStringList lines;
    const qsizetype n = std::min<qsizetype>(segments.size(), kPromptSegments);
    for (qsizetype i = 0; i < n; ++i) {
        const TranscriptSegment &s = segments.at(i);
        lines.append(QLatin1Char('[') + Formatters::clock(s.start) + QLatin1Char(' ') + s.speaker
                     + QStringLiteral("] ") + s.text);
    }
    return lines.join(QLatin1Char('\n'));
}

// Answers without a language model by quoting matching segments in transcript order, each as
// "[00:19] A: Agreed". It searches the whole list it is given, also what lies beyond the prompt's
// excerpt, and hands the question to the text test as one piece, not word by word.
QString NotesPopoverContent::localAnswer(const QList<TranscriptSegment> &segments, const QString &question,
                                         const QString &noMatch)
{
    QStringList lines;
    for (const TranscriptSegment &s : segments) {
        // Tested before each segment, so the search ends as soon as kLocalMatches lines are found.
        if (lines.size() == kLocalMatches)
            break;
        if (TextRules::containsFolded(s.text, question))
            lines.append(QLatin1Char('[') + Formatters::clock(s.start) + QStringLiteral("] ") + s.speaker
                         + QStringLiteral(": ") + s.text);
    }
    if (lines.isEmpty())
        return noMatch.isEmpty() ? kOfflineText : noMatch;
    return lines.join(QLatin1Char('\n'));
}

void NotesPopoverContent::askMeeting()
{
    const QString question = m_question->text().trimmed();
    const std::optional<MeetingRecord> meeting = m_app->selectedMeeting();
    // Return gets here even when the button is disabled, so a blank question is caught again. The
    // previous answer then stays.
    if (question.isEmpty() || !meeting)
        return;
    // Each question takes a new number. If question 1 is still open when question 2 is asked,
    // reply 1 finds 1 != 2 and returns before setAsking(false), so the button keeps showing the
    // wait until reply 2.
    const quint64 serial = ++m_askSerial;
    // Set before the request goes out, so that even an immediate reply finds the flag on and can
    // clear it.
    setAsking(true);

    VoiceTranslatorEngine::ChatRequest request;
    request.systemPrompt = systemPrompt() + promptExcerpt(meeting->segments);
    request.userText = question;
    request.temperature = 0.2;
    request.timeoutMs = kAskTimeoutMs;
    // The reply quotes from this copy: another meeting may be selected by then, and the quotes
    // must come from the one that was asked about.
    const QList<TranscriptSegment> segments = meeting->segments;
    m_app->translator()->sendChatCompletion(
        request, this, [this, serial, segments, question](const VoiceTranslatorEngine::ChatReply &reply) {
            // An earlier question that ends late changes nothing.
            if (serial != m_askSerial)
                return;
            switch (reply.outcome) {
            case VoiceTranslatorEngine::ChatOutcome::EndpointRefused:
                setAnswer(kSecurityText);
                break;
            case VoiceTranslatorEngine::ChatOutcome::Answered:
                setAnswer(reply.content.trimmed());
                break;
            case VoiceTranslatorEngine::ChatOutcome::Failed:
                setAnswer(localAnswer(segments, question));
                break;
            case VoiceTranslatorEngine::ChatOutcome::ServerError:
                // The server is there: it is not called offline.
                setAnswer(localAnswer(segments, question,
                                      QStringLiteral("언어 모델 서버가 오류로 답했고(")
                                          + VoiceTranslatorEngine::serverErrorReason(reply)
                                          + QStringLiteral(") 일치하는 발언을 찾지 못했습니다.")));
                break;
            }
            setAsking(false);
        });
}

// Only the visible text changes; the accessible name set in the constructor stays, so the button
// keeps its name while it shows dots.
void NotesPopoverContent::setAsking(bool on)
{
    m_asking = on;
    m_askButton->setText(on ? QStringLiteral("...") : QStringLiteral("질문"));
    updateAskButton();
}

// Model replies, quoted segments and the refusal text all come through here, to be both shown and
// said. An empty text hides the card.
void NotesPopoverContent::setAnswer(const QString &text)
{
    m_answerText = text;
    m_answerLabel->setText(text);
    m_answerCard->setVisible(!text.isEmpty());
    Announcer::say(this, text);
}

void NotesPopoverContent::updateAskButton()
{
    // Both conditions are read afresh, so typing during a request does not enable the button, and
    // the end of a request does not enable it over a blank field.
    m_askButton->setEnabled(!m_asking && !TextRules::isBlank(m_question->text()));
}
