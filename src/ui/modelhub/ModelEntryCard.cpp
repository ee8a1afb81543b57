/*
 * Draws one catalogue entry and keeps it in step with the model hub store. The constructor creates
 * every label and button the card could need, and refresh() then shows the ones that fit. Button
 * clicks mostly go straight to the store and do not touch the card's own widgets; the store's
 * signals bring the new state back through refresh(). That method reads selection, progress and
 * errors afresh, but caches whether the model is installed, so that frequent progress signals cost
 * no disk check. The static actions() holds the rules for which controls apply.
 */
#include "ui/modelhub/ModelEntryCard.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/ModelHubStore.h"
#include "ui/CapsuleBadge.h"
#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/SymbolButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

// A pure function of its arguments, so the rules can be checked without a card or a store. For a
// local model, downloading outranks installed, and installed outranks selected: a file that is
// installed and selected gives only trash, one installed but not selected gives select and trash.
QList<ModelEntryCard::Action> ModelEntryCard::actions(ModelBackendKind kind, bool downloading, bool installed,
                                                      bool selected)
{
    QList<Action> out;
    switch (kind) {
    case ModelBackendKind::openSourceLocal:
        if (downloading)
            return {Action::progress, Action::cancel};
        if (!installed)
            return {Action::download};
        if (!selected)
            out.append(Action::select);
        out.append(Action::trash);
        return out;
    case ModelBackendKind::externalAPI:
        // The settings stay reachable whether or not the engine is selected, since the key or URL
        // may need changing while it is in use.
        out.append(Action::configure);
        if (!selected)
            out.append(Action::select);
        return out;
    case ModelBackendKind::talvikCloud:
    case ModelBackendKind::talvikOnDevice:
        // These kinds have nothing to download or configure here, so a selected one shows no
        // action at all.
        if (!selected)
            out.append(Action::select);
        return out;
    }
    // Reached only for a value outside the listed kinds, which gets no actions.
    return out;
}

QString ModelEntryCard::percentText(double progress)
{
    // Truncating keeps an unfinished download from reading as complete: 0.999 gives 99.9 and shows
    // "99%", and "100%" needs the full 1.0.
    return QString::number(int(std::trunc(progress * 100.0))) + QLatin1Char('%');
}

QString ModelEntryCard::sizeText(qint64 bytes)
{
    // Negative sizes count as unknown too and give an empty text, which makes the constructor
    // leave out both the size and the dot before it.
    return bytes >= 1 ? Formatters::fileSize(bytes) : QString();
}

FlatButton *ModelEntryCard::actionButton(const QString &text, const char *objectName)
{
    auto *b = new FlatButton(text, this);
    b->setObjectName(QString::fromLatin1(objectName));
    // The entry's name is added because the cards repeat the same button texts; a screen reader
    // then hears which model a "선택" belongs to. The entry member must already be set when this is
    // called.
    b->setAccessibleName(text + QStringLiteral(" · ") + m_entry.name);
    b->setButtonHeight(32);
    b->setRadius(8);
    return b;
}

ModelEntryCard::ModelEntryCard(AppState *app, const ModelCatalogEntry &entry, std::function<void()> onConfigureAPI,
                               QWidget *parent)
    : QWidget(parent), m_app(app), m_entry(entry), m_onConfigureAPI(std::move(onConfigureAPI))
{
    setObjectName(QStringLiteral("modelCard:") + entry.id);
    // The card paints its own background and border in paintEvent(), so the style sheet background
    // is turned off.
    setAttribute(Qt::WA_StyledBackground, false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    auto *name = plainLabel(entry.name, TalvikTheme::font(14, QFont::DemiBold), TalvikTheme::ink, this);
    name->setObjectName(QStringLiteral("modelName"));
    title->addWidget(name);
    m_badge = new CapsuleBadge(TalvikTheme::brandSoft, QStringLiteral("사용 중"), this);
    m_badge->setObjectName(QStringLiteral("inUseBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setFont(TalvikTheme::font(11, QFont::DemiBold));
    QPalette bp = m_badge->palette();
    bp.setColor(QPalette::WindowText, TalvikTheme::brand);
    m_badge->setPalette(bp);
    m_badge->setContentsMargins(8, 2, 8, 2);
    m_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    title->addWidget(m_badge, 0, Qt::AlignVCenter);
    title->addStretch(1);
    text->addLayout(title);

    auto *subtitle = plainLabel(entry.subtitle, TalvikTheme::fontF(12.5), TalvikTheme::ink2, this);
    subtitle->setWordWrap(true);
    text->addWidget(subtitle);

    auto *info = new QHBoxLayout;
    info->setSpacing(10);
    auto *license = plainLabel(entry.licenseNote, TalvikTheme::font(11), TalvikTheme::ink3, this);
    license->setWordWrap(true);
    info->addWidget(license, 0);
    const QString size = sizeText(entry.sizeBytes);
    if (!size.isEmpty()) {
        info->addWidget(plainLabel(QStringLiteral("·"), TalvikTheme::font(11), TalvikTheme::ink3, this));
        auto *sizeLabel = plainLabel(size, TalvikTheme::digitsFont(11), TalvikTheme::ink3, this);
        sizeLabel->setObjectName(QStringLiteral("modelSize"));
        info->addWidget(sizeLabel);
    }
    info->addStretch(1);
    text->addLayout(info);

    m_error = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::danger, this);
    m_error->setObjectName(QStringLiteral("downloadError"));
    m_error->setWordWrap(true);
    text->addWidget(m_error);
    row->addLayout(text, 1);

    auto *acts = new QHBoxLayout;
    acts->setSpacing(8);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("downloadProgress"));
    m_progress->setAccessibleName(QStringLiteral("다운로드 진행률"));
    // A thousand steps rather than a hundred let the bar move between whole percents; refresh()
    // scales the progress to match this range.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(80, 6);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(TalvikTheme::line.name(), TalvikTheme::brand.name()));
    acts->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_percent = plainLabel(QString(), TalvikTheme::monoFont(11), TalvikTheme::ink2, this);
    m_percent->setObjectName(QStringLiteral("downloadPercent"));
    acts->addWidget(m_percent);

    m_cancel = actionButton(QStringLiteral("취소"), "cancelDownload");
    m_cancel->setFont(TalvikTheme::font(12, QFont::Medium));
    m_cancel->setColors(TalvikTheme::danger);
    m_cancel->setPadding(4);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_app->modelHub()->cancelDownload(m_entry); });
    acts->addWidget(m_cancel);

    m_configure = actionButton(QStringLiteral("키 · URL 설정"), "configureAPI");
    m_configure->setFont(TalvikTheme::font(12, QFont::Medium));
    m_configure->setColors(TalvikTheme::ink, TalvikTheme::surface);
    m_configure->setPadding(12);
    connect(m_configure, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a card made without a callback ignores the
        // click.
        if (m_onConfigureAPI)
            m_onConfigureAPI();
    });
    acts->addWidget(m_configure);

    m_select = actionButton(QStringLiteral("선택"), "selectModel");
    m_select->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_select->setColors(TalvikTheme::white, TalvikTheme::brand);
    m_select->setPadding(14);
    connect(m_select, &QAbstractButton::clicked, this, [this] {
        m_app->modelHub()->setSelectedModelID(m_entry.id);
        m_app->showToast(m_entry.name + QStringLiteral(" 엔진을 선택했습니다."));
    });
    acts->addWidget(m_select);

    m_trash = actionButton(QString(), "trashModel");
    // This button has only a symbol and no text, so the name built by actionButton() would start
    // with a bare separator. It is replaced by one that says what is deleted.
    m_trash->setAccessibleName(QStringLiteral("다운로드된 모델 삭제 · ") + m_entry.name);
    m_trash->setToolTip(QStringLiteral("다운로드된 모델 삭제"));
    m_trash->setSymbol(QStringLiteral("trash"), symbolPx(12));
    m_trash->setColors(TalvikTheme::ink3, TalvikTheme::surface);
    m_trash->setSquare(30);
    connect(m_trash, &QAbstractButton::clicked, this, [this] { m_app->modelHub()->removeLocalModel(m_entry); });
    acts->addWidget(m_trash);

    m_download = actionButton(QStringLiteral("다운로드"), "downloadModel");
    m_download->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_download->setColors(TalvikTheme::ink, TalvikTheme::surface, TalvikTheme::line);
    m_download->setPadding(12);
    connect(m_download, &QAbstractButton::clicked, this, [this] { m_app->modelHub()->download(m_entry); });
    acts->addWidget(m_download);
    row->addLayout(acts, 0);

    ModelHubStore *store = app->modelHub();
    // Progress steps come every 256 KiB: they redraw without asking the disk.
    connect(store, &ModelHubStore::downloadProgressChanged, this, [this] { refresh(false); });
    // The three signals can share one loop because their pointers have the same type; one with
    // other arguments needs its own connect. Each may change what is installed or selected, so
    // they take the full refresh.
    for (auto sig : {&ModelHubStore::downloadErrorsChanged, &ModelHubStore::selectedModelIDChanged,
                     &ModelHubStore::modelFilesChanged})
        connect(store, sig, this, [this] { refresh(true); });
    // Child widgets count as shown unless hidden, so without this first pass the card would open
    // with every button, the badge and an empty progress bar visible.
    refresh(true);
}

void ModelEntryCard::refresh(bool checkDisk)
{
    ModelHubStore *store = m_app->modelHub();
    m_selected = store->selectedModelID() == m_entry.id;
    const auto progress = store->downloadProgress().constFind(m_entry.id);
    const bool downloading = progress != store->downloadProgress().cend();
    // The previous state is tested as well: a card whose own download has just left the store's
    // map must still go on, to take down its bar and bring back its buttons.
    if (!checkDisk && !downloading && !m_downloading)
        return; // another entry's progress
    // A download that just ended may have replaced or left the file.
    if (checkDisk || downloading != m_downloading)
        m_installed = store->isInstalled(m_entry);
    // Stored only after the comparison above. Set any earlier, the start or end of a download
    // would go unnoticed and the cached installed state would stay stale.
    m_downloading = downloading;
    const QList<Action> shown = actions(m_entry.kind, downloading, m_installed, m_selected);

    m_badge->setVisible(m_selected);
    const QString error = store->downloadErrors().value(m_entry.id);
    // A failed download is told to a screen reader by its toast, which names
    // the model; the card only shows it.
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    if (downloading) {
        // A progress of 0.5 sets the bar to 500 of 1000 and the label to "50%". When no download
        // runs the iterator points at no entry, so it is read only inside this branch.
        m_progress->setValue(int(*progress * 1000.0));
        m_percent->setText(percentText(*progress));
    }
    // The percent label has no action of its own and follows the bar.
    m_progress->setVisible(shown.contains(Action::progress));
    m_percent->setVisible(shown.contains(Action::progress));
    // The new buttons show before the old ones hide: a focused button that
    // goes hands the focus to the one taking its place (download, then
    // cancel, then download again after a cancel or a failure; select once
    // installed), never to whatever control comes next in the window.
    const QList<std::pair<FlatButton *, Action>> buttons = {{m_cancel, Action::cancel},
                                                            {m_download, Action::download},
                                                            {m_select, Action::select},
                                                            {m_trash, Action::trash},
                                                            {m_configure, Action::configure}};
    FlatButton *focused = nullptr;
    for (const auto &[button, action] : buttons) {
        if (button->hasFocus() && !shown.contains(action))
            focused = button;
        if (shown.contains(action))
            button->setVisible(true);
    }
    // The first shown action in the order of the list above gets the focus. Selecting an installed
    // model hides select and moves the focus to trash; deleting the model moves it from trash to
    // download. If no action is left, as for a cloud engine just selected, nothing is focused
    // here.
    if (focused) {
        for (const auto &[button, action] : buttons) {
            if (shown.contains(action)) {
                button->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    for (const auto &[button, action] : buttons) {
        if (!shown.contains(action))
            button->setVisible(false);
    }
    // The border colour and width depend on the selection and are painted by the card itself, so a
    // repaint is asked for explicitly.
    update();
}

// Collected in the order the widgets stand in the row, which is also the order actions() uses, so
// the two lists can be compared directly.
QList<ModelEntryCard::Action> ModelEntryCard::visibleActions() const
{
    QList<Action> out;
    // isVisibleTo() asks whether the widget would show if the card did, so the answer holds even
    // before the window is on screen, where isVisible() would be false.
    if (m_progress->isVisibleTo(this))
        out.append(Action::progress);
    if (m_cancel->isVisibleTo(this))
        out.append(Action::cancel);
    if (m_configure->isVisibleTo(this))
        out.append(Action::configure);
    if (m_select->isVisibleTo(this))
        out.append(Action::select);
    if (m_trash->isVisibleTo(this))
        out.append(Action::trash);
    if (m_download->isVisibleTo(this))
        out.append(Action::download);
    return out;
}

QString ModelEntryCard::errorText() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

QString ModelEntryCard::percentShown() const
{
    // The label keeps its last text after a download ends, so visibility decides whether there is
    // a percentage to report.
    return m_percent->isVisibleTo(this) ? m_percent->text() : QString();
}

bool ModelEntryCard::showsBadge() const
{
    return m_badge->isVisibleTo(this);
}

void ModelEntryCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    Painting::fillRounded(p, r, 12, TalvikTheme::canvasBg);
    // The selected state comes from the last refresh(); painting does not ask the store.
    if (m_selected)
        Painting::strokeRounded(p, r, 12, TalvikTheme::brand, 1.5);
    else
        Painting::strokeRounded(p, r, 12, TalvikTheme::line, 1.0);
}
