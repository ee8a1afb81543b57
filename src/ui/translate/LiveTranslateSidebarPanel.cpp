/*
 * Lays out four sections in one scrolling column and keeps their controls in step with the engine.
 * A user's choice goes to an engine setter; the engine's change signals run the refresh methods,
 * which read the current values back into the widgets. The constructor creates the widgets first,
 * then connects the signals, and calls the refresh methods last. Server checks start from the
 * first show or the check button, and their results arrive through the same signals.
 */
#include "ui/translate/LiveTranslateSidebarPanel.h"

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/AccessibleText.h"
#include "ui/ComboValue.h"
#include "ui/DividerLine.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/translate/StudioWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Label and code pairs shared by the combo box and languageLabel(), so a new entry reaches both.
// The static list is built on the first call and lives until the program ends, which keeps the
// returned reference valid.
const QList<std::pair<QString, QString>> &languages()
{
    static const QList<std::pair<QString, QString>> list{
        {QStringLiteral("영어 (English)"), QStringLiteral("en")},
        {QStringLiteral("일본어 (日本語)"), QStringLiteral("ja")},
        {QStringLiteral("한국어 (한국어)"), QStringLiteral("ko")},
        {QStringLiteral("중국어 (中文)"), QStringLiteral("zh")},
    };
    return list;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    return plainLabel(text, TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, parent);
}

// QLabel draws plain text in the WindowText role, so that role alone is replaced in a copy of the
// palette and the others stay as they were.
void setLabelColor(QLabel *label, const QColor &c)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

} // namespace

// Searches the table for an exact, case-sensitive code: "ja" gives "일본어 (日本語)", while "JA" or "fr"
// gives a null string.
QString LiveTranslateSidebarPanel::languageLabel(const QString &code)
{
    for (const auto &[label, value] : languages())
        if (value == code)
            return label;
    return {};
}

QString LiveTranslateSidebarPanel::speechServerText(bool online)
{
    return online ? QStringLiteral("Qwen3-TTS 연결됨") : QStringLiteral("Qwen3-TTS 오프라인 (시스템 음성 폴백)");
}

// The order of the tests is the priority: an unreachable server hides an error answer, and an
// error answer hides the model count. With 3 models and an error "x" the text is "Ollama 서버 오류 응답
// (x)"; with 3 models and no error it is "Ollama 모델 3개 감지"; with 0 it is the waiting text.
QString LiveTranslateSidebarPanel::modelServerText(int models, bool unreachable, const QString &serverError)
{
    if (unreachable)
        return QStringLiteral("Ollama 서버에 연결할 수 없음");
    if (!serverError.isEmpty())
        return QStringLiteral("Ollama 서버 오류 응답 (") + serverError + QLatin1Char(')');
    return models > 0 ? QStringLiteral("Ollama 모델 ") + QString::number(models) + QStringLiteral("개 감지")
                      : QStringLiteral("Ollama 대기 중");
}

// The app is dereferenced in the initializer list, so it must not be null. The app and the engine
// are borrowed; the widgets made here belong to the panel through their parents.
LiveTranslateSidebarPanel::LiveTranslateSidebarPanel(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_engine(app->translator())
{
    setObjectName(QStringLiteral("LiveTranslateSidebarPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width. With the horizontal bar off this is what makes the
    // word-wrapped labels wrap instead of being cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // its controls take the focus
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(14, 14, 14, 14);
    col->setSpacing(14);

    // 1. Output language
    {
        auto *sec = new QVBoxLayout;
        sec->setSpacing(6);
        QLabel *languageCaption = caption(QStringLiteral("출력 언어"), content);
        sec->addWidget(languageCaption);
        m_language = new QComboBox(content);
        m_language->setAccessibleName(QStringLiteral("출력 언어"));
        m_language->setFont(TalvikTheme::font(12));
        for (const auto &[label, value] : languages())
            m_language->addItem(label, value);
        // activated is emitted for a choice by the user, not for setCurrentIndex(), so
        // refreshLanguage() can move the selection without writing it back to the engine.
        connect(m_language, &QComboBox::activated, this, [this](int i) {
            m_engine->setTargetLanguage(m_language->itemData(i).toString());
        });
        // Qt leaves a combo box's value unsaid to a screen reader; its
        // description carries the chosen language.
        ComboValue::describeCurrent(m_language);
        ComboValue::labelBy(m_language, languageCaption);
        sec->addWidget(m_language);
        col->addLayout(sec);
    }
    col->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, content));

    // 2. Voice clone
    {
        auto *sec = new QVBoxLayout;
        sec->setSpacing(8);
        auto *row = new QHBoxLayout;
        row->addWidget(caption(QStringLiteral("내 음색 복제 (Qwen3-TTS)"), content));
        row->addStretch(1);
        m_sampleStatus = plainLabel(QString(), TalvikTheme::fontF(10.5, QFont::Medium), TalvikTheme::ink3, content);
        m_sampleStatus->setObjectName(QStringLiteral("voiceSampleStatus"));
        row->addWidget(m_sampleStatus);
        sec->addLayout(row);

        m_cloneToggle = new QCheckBox(QStringLiteral("3초 내 음색으로 번역 발화"), content);
        m_cloneToggle->setFont(TalvikTheme::font(12));
        m_cloneToggle->setAccessibleName(QStringLiteral("3초 내 음색으로 번역 발화"));
        // Set before toggled is connected, so that showing the engine's value does not send it
        // back.
        m_cloneToggle->setChecked(m_engine->voiceCloneEnabled());
        connect(m_cloneToggle, &QCheckBox::toggled, m_engine, &VoiceTranslatorEngine::setVoiceCloneEnabled);
        // Unlike activated, toggled also fires for setChecked(), so an engine change is passed
        // back once with the value the engine already has. The exchange ends there, because
        // setChecked() with an unchanged value emits nothing.
        connect(m_engine, &VoiceTranslatorEngine::voiceCloneEnabledChanged, this,
                [this] { m_cloneToggle->setChecked(m_engine->voiceCloneEnabled()); });
        sec->addWidget(m_cloneToggle);

        // Made without a text: refreshSample() gives it the text, symbol, colours and enabled
        // state that fit the recording state.
        m_recordButton = new StudioButton(QString(), content);
        m_recordButton->setObjectName(QStringLiteral("recordVoiceSample"));
        m_recordButton->setFont(TalvikTheme::font(12, QFont::DemiBold));
        m_recordButton->setButtonHeight(32);
        m_recordButton->setRadius(8);
        m_recordButton->setSpacing(6);
        m_recordButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(m_recordButton, &QAbstractButton::clicked, this, [this] {
            // Local copies let the callback do without `this`, whose members could no longer be
            // read once the panel is deleted.
            QPointer<AppState> app(m_app);
            VoiceTranslatorEngine *engine = m_engine;
            // The toast follows the result even when the panel has gone meanwhile.
            m_engine->recordVoiceSample(3.5, m_app, [app, engine](bool stored) {
                // A failure that leaves no error text shows no toast.
                if (stored)
                    app->showToast(QStringLiteral("3.5초 음성 레퍼런스를 저장했습니다."));
                else if (!engine->lastError().isEmpty())
                    app->showToast(engine->lastError());
            });
        });
        sec->addWidget(m_recordButton);

        m_importButton = new StudioButton(QStringLiteral("음성 파일에서 가져오기"), content);
        m_importButton->setObjectName(QStringLiteral("importVoiceSample"));
        m_importButton->setAccessibleName(QStringLiteral("음성 파일에서 가져오기"));
        m_importButton->setFont(TalvikTheme::fontF(11.5, QFont::Medium));
        m_importButton->setColors(TalvikTheme::ink2, TalvikTheme::surface);
        m_importButton->setButtonHeight(28);
        m_importButton->setRadius(7);
        m_importButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // open() returns at once instead of blocking; the chosen path comes later through
        // fileSelected, which fileDialog() connects to importFile().
        connect(m_importButton, &QAbstractButton::clicked, this, [this] { fileDialog()->open(); });
        sec->addWidget(m_importButton);
        col->addLayout(sec);
    }
    col->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, content));

    // 3. Output device
    {
        auto *sec = new QVBoxLayout;
        sec->setSpacing(6);
        auto *row = new QHBoxLayout;
        QLabel *deviceCaption = caption(QStringLiteral("오디오 출력 장치"), content);
        row->addWidget(deviceCaption);
        row->addStretch(1);
        auto *refresh = new StudioButton(QString(), content);
        refresh->setObjectName(QStringLiteral("refreshOutputDevices"));
        refresh->setAccessibleName(QStringLiteral("출력 장치 새로 고침"));
        refresh->setToolTip(QStringLiteral("출력 장치 새로 고침"));
        refresh->setSymbol(QStringLiteral("arrow.clockwise"), 10);
        refresh->setColors(TalvikTheme::ink3);
        refresh->setSquare(20);
        // Nothing is refilled here; refreshDevices() rebuilds the list when the engine signals a
        // change.
        connect(refresh, &QAbstractButton::clicked, this, [this] { m_engine->refreshAudioDevices(); });
        row->addWidget(refresh);
        sec->addLayout(row);

        m_devices = new QComboBox(content);
        m_devices->setObjectName(QStringLiteral("outputDevice"));
        m_devices->setAccessibleName(QStringLiteral("오디오 출력 장치"));
        m_devices->setFont(TalvikTheme::font(12));
        // The size hint follows the minimum length of 8 characters set below, not the longest
        // item, so a long device name cannot widen the side panel.
        m_devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_devices->setMinimumContentsLength(8);
        ComboValue::describeCurrent(m_devices);
        ComboValue::labelBy(m_devices, deviceCaption);
        connect(m_devices, &QComboBox::activated, this, [this](int i) {
            m_engine->setSelectedOutputDeviceUID(m_devices->itemData(i).toString());
        });
        sec->addWidget(m_devices);

        auto *hint = plainLabel(QStringLiteral("가상 오디오 장치(예: PulseAudio null sink)를 선택하면 화상 회의 마이크로 "
                                               "직접 송출할 수 있습니다."),
                                TalvikTheme::fontF(10.5), TalvikTheme::ink3, content);
        hint->setWordWrap(true);
        sec->addWidget(hint);
        col->addLayout(sec);
    }
    col->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, content));

    // 4. Local server status
    {
        auto *sec = new QVBoxLayout;
        sec->setSpacing(6);
        auto *row = new QHBoxLayout;
        row->addWidget(caption(QStringLiteral("로컬 서버 상태"), content));
        row->addStretch(1);
        auto *check = new StudioButton(QStringLiteral("점검"), content);
        check->setObjectName(QStringLiteral("checkServers"));
        check->setAccessibleName(QStringLiteral("점검"));
        check->setFont(TalvikTheme::fontF(10.5, QFont::Medium));
        check->setColors(TalvikTheme::brand);
        check->setPadding(4, 2);
        connect(check, &QAbstractButton::clicked, this, &LiveTranslateSidebarPanel::runStatusCheck);
        row->addWidget(check);
        sec->addLayout(row);

        // Takes the member pointers by reference, so one lambda creates and stores the widgets of
        // both rows. It uses `sec` by reference and must not outlive this block.
        auto line = [&](StatusDot *&dot, QLabel *&text, const QString &name) {
            auto *r = new QHBoxLayout;
            dot = new StatusDot(content);
            text = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::ink2, content);
            text->setObjectName(name);
            text->setWordWrap(true);
            r->addWidget(dot, 0, Qt::AlignVCenter);
            r->addWidget(text, 1);
            sec->addLayout(r);
        };
        line(m_speechDot, m_speechText, QStringLiteral("speechServerStatus"));
        line(m_modelDot, m_modelText, QStringLiteral("modelServerStatus"));
        col->addLayout(sec);
    }
    col->addStretch(1);

    // Several signals can share one slot because a refresh method reads its values anew from the
    // engine and does not depend on which of them changed.
    connect(m_engine, &VoiceTranslatorEngine::targetLanguageChanged, this, &LiveTranslateSidebarPanel::refreshLanguage);
    connect(m_engine, &VoiceTranslatorEngine::hasVoiceSampleChanged, this, &LiveTranslateSidebarPanel::refreshSample);
    connect(m_engine, &VoiceTranslatorEngine::isRecordingSampleChanged, this, &LiveTranslateSidebarPanel::refreshSample);
    connect(m_engine, &VoiceTranslatorEngine::availableOutputDevicesChanged, this,
            &LiveTranslateSidebarPanel::refreshDevices);
    connect(m_engine, &VoiceTranslatorEngine::selectedOutputDeviceUIDChanged, this,
            &LiveTranslateSidebarPanel::refreshDevices);
    connect(m_engine, &VoiceTranslatorEngine::qwenTTSOnlineChanged, this, &LiveTranslateSidebarPanel::refreshStatus);
    connect(m_engine, &VoiceTranslatorEngine::discoveredOllamaModelsChanged, this,
            &LiveTranslateSidebarPanel::refreshStatus);
    connect(m_engine, &VoiceTranslatorEngine::modelServerUnreachableChanged, this,
            &LiveTranslateSidebarPanel::refreshStatus);
    connect(m_engine, &VoiceTranslatorEngine::modelServerErrorChanged, this, &LiveTranslateSidebarPanel::refreshStatus);
    // The signals report later changes only, so the first values are fetched here. This has to
    // follow the sections above, since the refresh methods use their widgets without a null check.
    refreshLanguage();
    refreshSample();
    refreshDevices();
    refreshStatus();
}

// runStatusCheck() tests this token between its two steps, so a health check that finishes after
// the panel is gone does not go on to the model listing.
LiveTranslateSidebarPanel::~LiveTranslateSidebarPanel()
{
    m_cancel.cancel();
}

// A show event comes again after each hide, so the flag limits the automatic check to the first
// one. The check button calls runStatusCheck() directly and is not held back by it.
void LiveTranslateSidebarPanel::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_checkedOnce)
        return;
    m_checkedOnce = true;
    runStatusCheck();
}

// The model listing starts from the health check's callback, which takes no result, so an offline
// speech server does not prevent it. The callback holds a guarded engine pointer and the token
// rather than `this`, as it may run after the panel is deleted. What the checks find reaches the
// labels through refreshStatus().
void LiveTranslateSidebarPanel::runStatusCheck()
{
    QPointer<VoiceTranslatorEngine> engine(m_engine);
    const CancelToken cancel = m_cancel;
    m_engine->checkQwenTTSHealth(cancel, [engine, cancel] {
        if (engine && !cancel.isCancelled())
            engine->discoverOllamaModels(cancel);
    });
}

// The dialog is a child of the panel and is reused, so fileSelected is connected once and one
// choice leads to one import.
QFileDialog *LiveTranslateSidebarPanel::fileDialog()
{
    if (m_fileDialog)
        return m_fileDialog;
    m_fileDialog = new QFileDialog(this, QStringLiteral("음성 파일 선택"));
    m_fileDialog->setObjectName(QStringLiteral("voiceFileDialog"));
    m_fileDialog->setFileMode(QFileDialog::ExistingFile);
    m_fileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_fileDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Filters narrow what the dialog lists; the second one admits a file with any other extension,
    // and importFile() does not look at the extension.
    m_fileDialog->setNameFilters({QStringLiteral("오디오 파일 (*.m4a *.mp3 *.wav *.aac *.flac *.ogg *.oga *.opus *.webm *.aif *.aiff *.caf)"),
                                  QStringLiteral("모든 파일 (*)")});
    connect(m_fileDialog, &QFileDialog::fileSelected, this, &LiveTranslateSidebarPanel::importFile);
    return m_fileDialog;
}

void LiveTranslateSidebarPanel::importFile(const QString &path)
{
    if (path.isEmpty())
        return;
    QPointer<AppState> app(m_app);
    VoiceTranslatorEngine *engine = m_engine;
    m_engine->importVoiceSample(path, m_app, [app, engine](bool stored) {
        if (stored)
            app->showToast(QStringLiteral("음성 복제 레퍼런스 파일을 등록했습니다."));
        else if (!engine->lastError().isEmpty())
            app->showToast(engine->lastError());
    });
}

// findData() gives -1 for a code that is not in the table, and index -1 clears the selection
// rather than showing a wrong language.
void LiveTranslateSidebarPanel::refreshLanguage()
{
    const int i = m_language->findData(m_engine->targetLanguage());
    m_language->setCurrentIndex(i);
}

// Runs when a sample is stored or removed and when recording starts or stops. The status label
// follows the stored sample alone, so it can say "등록됨" while a new recording is running.
void LiveTranslateSidebarPanel::refreshSample()
{
    const bool has = m_engine->hasVoiceSample();
    m_sampleStatus->setText(has ? QStringLiteral("등록됨") : QStringLiteral("미등록"));
    setLabelColor(m_sampleStatus, has ? TalvikTheme::success : TalvikTheme::ink3);
    const bool recording = m_engine->isRecordingSample();
    const QString text = recording ? QStringLiteral("녹음 중 (3.5초)...") : QStringLiteral("3초 내 목소리 녹음");
    m_recordButton->setText(text);
    AccessibleText::setName(m_recordButton, text);
    m_recordButton->setSymbol(recording ? QStringLiteral("waveform") : QStringLiteral("mic"), 11);
    m_recordButton->setColors(TalvikTheme::white, recording ? TalvikTheme::danger : TalvikTheme::brand);
    // Disabled while recording, so a second click cannot ask for another recording; the signal at
    // the end enables it again.
    m_recordButton->setEnabled(!recording);
}

void LiveTranslateSidebarPanel::refreshDevices()
{
    m_devices->clear();
    int selected = -1;
    for (const AudioOutputDevice &d : m_engine->availableOutputDevices()) {
        m_devices->addItem(d.name, d.uid);
        // The item just added is the last one: after the third device count() is 3 and its index
        // is 2.
        if (d.uid == m_engine->selectedOutputDeviceUID())
            selected = m_devices->count() - 1;
    }
    // A uid that matches no device shows no selection.
    m_devices->setCurrentIndex(selected);
}

void LiveTranslateSidebarPanel::refreshStatus()
{
    const bool online = m_engine->qwenTTSOnline();
    m_speechDot->setColor(online ? TalvikTheme::success : TalvikTheme::warning);
    m_speechText->setText(speechServerText(online));
    const int models = int(m_engine->discoveredOllamaModels().size());
    const bool unreachable = m_engine->modelServerUnreachable();
    const QString serverError = m_engine->modelServerError();
    // Green needs all three conditions. Three models found but an error from the last translation
    // still gives the warning colour, in line with the error text, and so does a reachable server
    // with no models.
    m_modelDot->setColor(models > 0 && !unreachable && serverError.isEmpty() ? TalvikTheme::success
                                                                             : TalvikTheme::warning);
    m_modelText->setText(modelServerText(models, unreachable, serverError));
}
