#pragma once

#include "core/ModelCatalogEntry.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class FlatButton;
class QLabel;
class QProgressBar;

// One engine of the catalogue: name with the "사용 중" badge while selected,
// subtitle, licence and size, the last download error, and the actions that
// fit its kind and state (download, progress and cancel, select and trash,
// the external API settings). Everything it shows is derived from the model
// hub store and redrawn when the store says something changed.
class ModelEntryCard : public QWidget {
    Q_OBJECT
public:
    enum class Action { progress, cancel, download, select, trash, configure };

    ModelEntryCard(AppState *app, const ModelCatalogEntry &entry, std::function<void()> onConfigureAPI,
                   QWidget *parent = nullptr);

    const ModelCatalogEntry &entry() const { return m_entry; }

    // The action area, left to right, for a row's kind and state.
    static QList<Action> actions(ModelBackendKind kind, bool downloading, bool installed, bool selected);
    // "25%" for 0.257: the progress times 100, truncated.
    static QString percentText(double progress);
    // The size after the licence note; empty for an entry of size 0.
    static QString sizeText(qint64 bytes);

    // What the card shows now, for inspection.
    QList<Action> visibleActions() const;
    QString errorText() const;
    QString percentShown() const;
    bool showsBadge() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh(bool checkDisk);
    FlatButton *actionButton(const QString &text, const char *objectName);

    AppState *m_app;
    ModelCatalogEntry m_entry;
    std::function<void()> m_onConfigureAPI;
    bool m_selected = false;
    bool m_installed = false;
    bool m_downloading = false;

    QLabel *m_badge = nullptr;
    QLabel *m_error = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_percent = nullptr;
    FlatButton *m_cancel = nullptr;
    FlatButton *m_download = nullptr;
    FlatButton *m_select = nullptr;
    FlatButton *m_trash = nullptr;
    FlatButton *m_configure = nullptr;
};
