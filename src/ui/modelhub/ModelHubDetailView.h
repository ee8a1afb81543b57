#pragma once

#include "core/ModelCatalogEntry.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppState;
#include "ui/modelhub/ExternalAPIConfigSheet.h"
class FlatButton;
class ModelEntryCard;
class QScrollArea;

// The model hub's main area: the header and the engine catalogue in four
// sections of cards; presents the external API sheet for one entry at a time.
class ModelHubDetailView : public QWidget {
    Q_OBJECT
public:
    explicit ModelHubDetailView(AppState *app, QWidget *parent = nullptr);

    // The kinds in the order the sections stand, with their titles.
    static const QList<std::pair<ModelBackendKind, QString>> &sections();

    const std::optional<ModelCatalogEntry> &editingAPIEntry() const { return m_editingAPIEntry; }
    ExternalAPIConfigSheet *sheet() const { return m_sheet; }
    ModelEntryCard *card(const QString &entryID) const;
    // The cards of each section, in order (section titles first).
    QList<std::pair<QString, QList<ModelEntryCard *>>> sectionCards() const;
    FlatButton *reopenSidebarButton() const { return m_reopen; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Opens the sheet for an external API entry.
    void configure(const ModelCatalogEntry &entry);

private:
    AppState *m_app;
    std::optional<ModelCatalogEntry> m_editingAPIEntry;
    QPointer<ExternalAPIConfigSheet> m_sheet;
    FlatButton *m_reopen = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<std::pair<QString, QList<ModelEntryCard *>>> m_sections;
};
