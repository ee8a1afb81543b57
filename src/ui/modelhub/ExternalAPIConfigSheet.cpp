/*
 * Builds a provider's settings form, fills it on first show and writes it back through the model
 * hub store. The base URL and model id are filled at once, while the key arrives later in a
 * keyring callback, so the form can be edited, saved or dismissed before the answer. What that
 * answer was decides how a blank key field is read when saving. A save is asynchronous too: its
 * context object lives only while it is under way, and both its completion and a dismissal delete
 * that object.
 */
#include "ui/modelhub/ExternalAPIConfigSheet.h"

#include "app/AppState.h"
#include "core/TextRules.h"
#include "platform/KeychainStore.h"
#include "services/ModelHubStore.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The promise that a blank field keeps the old key is carried out in save(), which passes no key
// at all while the key state is not known. Change the two together.
const QString kKeyUnreadable = QStringLiteral("저장된 키를 읽지 못했습니다. 비워 두면 기존 키를 그대로 둡니다.");
const QString kKeyNotSaved = QStringLiteral("API 키를 시스템 키링에 저장하지 못했습니다.");

// A keyring text followed by why the keyring failed, when that is known.
QString withCause(const QString &text, const QString &cause)
{
    return cause.isEmpty() ? text : text + QLatin1Char(' ') + cause;
}

} // namespace

ExternalAPIConfigSheet::ExternalAPIConfigSheet(AppState *app, const ModelCatalogEntry &entry, QWidget *parent)
    : QDialog(parent), m_app(app), m_entry(entry)
{
    setObjectName(QStringLiteral("ExternalAPIConfigSheet"));
    setWindowTitle(entry.name + QStringLiteral(" 설정"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TalvikTheme::canvasBg);
    setPalette(pal);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 24, 24, 24);
    l->setSpacing(16);
    // The layout fixes the dialog to its size hint, so the sheet grows when the hidden note
    // appears. The width adds up from the contents: 420 less two margins of 24 leaves 372 for each
    // field, the title and the note.
    l->setSizeConstraint(QLayout::SetFixedSize);
    auto *title = plainLabel(entry.name + QStringLiteral(" 설정"), TalvikTheme::font(16, QFont::DemiBold), TalvikTheme::ink, this);
    title->setWordWrap(true);
    title->setFixedWidth(kWidth - 48);
    l->addWidget(title);

    // Adds one caption and field pair to the form and returns the field. The caption is made the
    // field's buddy and its text doubles as the accessible name.
    auto group = [this, l](const QString &label, const QString &placeholder, const char *name) {
        auto *g = new QVBoxLayout;
        g->setSpacing(6);
        auto *caption = plainLabel(label, TalvikTheme::font(12, QFont::Medium), TalvikTheme::ink2, this);
        g->addWidget(caption);
        auto *field = new QLineEdit(this);
        field->setObjectName(QString::fromLatin1(name));
        field->setAccessibleName(label);
        field->setPlaceholderText(placeholder);
        field->setFont(TalvikTheme::font(13));
        field->setFixedWidth(kWidth - 48);
        caption->setBuddy(field);
        g->addWidget(field);
        l->addLayout(g);
        return field;
    };
    m_baseURL = group(QStringLiteral("Base URL (OpenAI 호환)"), QStringLiteral("https://api.openai.com/v1"), "baseURL");
    m_modelID = group(QStringLiteral("모델 ID"), QStringLiteral("whisper-1"), "modelID");
    m_apiKey = group(QStringLiteral("API Key (시스템 키링에 안전 저장)"), QStringLiteral("sk-…"), "apiKey");
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);

    m_note = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::danger, this);
    m_note->setObjectName(QStringLiteral("sheetNote"));
    m_note->setWordWrap(true);
    m_note->setFixedWidth(kWidth - 48);
    m_note->hide();
    l->addWidget(m_note);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QStringLiteral("sheetCancel"));
    m_cancel->setAccessibleName(QStringLiteral("취소"));
    // With auto-default off, this button does not take over the default role when it gets the
    // focus; that role stays with the save button.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(QStringLiteral("저장하고 선택"), this);
    m_save->setObjectName(QStringLiteral("sheetSave"));
    m_save->setAccessibleName(QStringLiteral("저장하고 선택"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &ExternalAPIConfigSheet::save);
    buttons->addWidget(m_save);
    for (QPushButton *b : {m_cancel, m_save})
        b->setMinimumWidth(b->sizeHint().width() + 16);
    l->addLayout(buttons);
}

void ExternalAPIConfigSheet::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // A dialog can get more than one show event, for instance when its window is restored. Loading
    // again would overwrite what has been typed, so only the first one loads.
    if (!m_loaded) {
        m_loaded = true;
        load();
    }
}

void ExternalAPIConfigSheet::load()
{
    ModelHubStore *store = m_app->modelHub();
    const auto config = store->config(m_entry);
    m_baseURL->setText(config->baseURL);
    m_modelID->setText(config->modelID);
    // The sheet is passed as the context of the read. Until the callback runs the key state stays
    // pending, which save() treats like a failed read.
    KeychainStore::read(ModelHubStore::keychainAccount(config->providerID), this,
                        [this](const KeychainStore::ReadResult &r) {
                            switch (r.status) {
                            case KeychainStore::ReadStatus::found:
                                m_keyState = KeyState::known;
                                // Typing that came first wins over the late answer.
                                if (m_apiKey->text().isEmpty())
                                    m_apiKey->setText(r.value);
                                break;
                            case KeychainStore::ReadStatus::absent:
                                // No stored key is a definite answer as well: from here on a blank
                                // field is passed on as an empty key, not left out.
                                m_keyState = KeyState::known;
                                break;
                            case KeychainStore::ReadStatus::failed:
                                // The sheet stays usable after a failed read. A newly typed key
                                // can still be saved, and a blank one leaves the keyring entry
                                // alone.
                                m_keyState = KeyState::unreadable;
                                m_note->setText(withCause(kKeyUnreadable, KeychainStore::failureText(r.failure)));
                                m_note->show();
                                break;
                            }
                        });
}

void ExternalAPIConfigSheet::save()
{
    // A second click or Enter while a save is under way is ignored, so there is one pending
    // context at a time.
    if (m_saving)
        return;
    ExternalAPIConfig config;
    config.providerID = m_entry.providerID.value_or(m_entry.id);
    config.baseURL = m_baseURL->text();
    config.modelID = m_modelID->text();
    config.enabled = true;
    // An empty field means "remove the key" only when we know what was
    // stored; after a failed (or unanswered) read it keeps the stored key.
    std::optional<QString> key = m_apiKey->text();
    // For example, a blank field in the pending or unreadable state becomes no key, a blank field
    // in the known state is passed as an empty string, and "abc" is passed as "abc" in every
    // state. Trimming serves only this test; the text itself goes on as typed.
    if (m_keyState != KeyState::known && key->trimmed().isEmpty())
        key.reset();

    m_saving = true;
    // The save answers to this object; dismissing the sheet meanwhile
    // deletes it, which drops the save.
    m_pendingSave = new QObject(this);
    m_app->modelHub()->saveExternalConfig(config, key, m_pendingSave, [this](bool ok, int settingsError) {
        // Cleared on both outcomes: after a failure the sheet stays open with its fields intact
        // and the save button has to work again.
        m_saving = false;
        delete m_pendingSave;
        if (!ok) {
            // The settings file refused the change (it stays in the app and
            // is written again later) or the keyring refused the key: say why.
            const QString text = settingsError != 0
                ? AppState::settingsSaveFailure(settingsError)
                : withCause(kKeyNotSaved, KeychainStore::failureText(KeychainStore::lastFailure()));
            m_note->setText(text);
            m_note->show();
            m_app->showToast(text);
            return;
        }
        // The engine is selected only after its settings and key were stored, so a failed save
        // leaves the selection as it was.
        m_app->modelHub()->setSelectedModelID(m_entry.id);
        m_app->showToast(m_entry.name + QStringLiteral(" 설정이 저장되었습니다."));
        accept();
    });
}

void ExternalAPIConfigSheet::reject()
{
    // "취소" or Escape while the keyring works: nothing of this save stays.
    m_saving = false;
    // Closing the visible window also ends up here, through QDialog's close handling. The pointer
    // is null when no save is under way, and deleting null does nothing. The context goes before
    // the dialog is dismissed, so a late answer cannot select the engine or show a toast.
    delete m_pendingSave;
    QDialog::reject();
}
