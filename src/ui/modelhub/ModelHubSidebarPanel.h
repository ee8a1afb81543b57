#pragma once

#include <QWidget>

class AppState;
class SegmentedChoice;
class QLabel;

// The model hub's side panel: the engine in use and the transcription
// language, bound both ways to the model hub store.
class ModelHubSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit ModelHubSidebarPanel(AppState *app, QWidget *parent = nullptr);

    // The four choices, in the order shown: (segment text, value stored).
    static const QList<std::pair<QString, QString>> &languages();
    // The stored value of the checked segment; empty when none is checked.
    QString checkedLanguage() const;
    QLabel *activeNameLabel() const { return m_name; }

private:
    void refreshEngine();
    void refreshLanguage();

    AppState *m_app;
    QLabel *m_name = nullptr;
    QLabel *m_license = nullptr;
    SegmentedChoice *m_segments = nullptr;
};
