#pragma once

#include <QTimer>
#include <QWidget>

class AppState;
class FileDropTarget;
class FlatButton;
class MeetingListModel;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class ReadableLabel;

// The meetings workspace's side panel: record button, search field, the list
// of meetings (or the empty state) and the engine footer. Audio and video
// files dropped on it are imported at once.
class MeetingsSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit MeetingsSidebarPanel(AppState *app, QWidget *parent = nullptr);

    bool isDropTargeted() const;
    MeetingListModel *listModel() const { return m_model; }
    QListView *listView() const { return m_list; }
    // The row's context menu ("다시 받아쓰기", "마크다운 복사", "삭제").
    QMenu *createContextMenu(const QString &meetingID, QWidget *parent);
    // The record button's text for the recorder's state.
    static QString recordButtonText(bool recording, double elapsed);
    // What a search says beside its result: that nothing matched, that the
    // transcripts are not searched yet, both, or nothing.
    static QString searchStatusText(bool searching, bool anyMatch, bool transcriptsPending);
    // How long typing in the search rests before what it found is shown
    // under the field and told: longer than the gap between two keys of
    // slow typing, so that what it says is not cut off by the next key.
    static constexpr int kSearchPauseMs = 1000;
    // Whether the query changed and what it found waits for typing to rest.
    bool searchStatusWaits() const { return m_searchPause.isActive(); }

private:
    void updateRecordButton();
    void updateListOrEmpty();
    void updateFooter();
    // `paused`: typing rested; a search that still finds nothing is said again.
    void updateSearchStatus(bool paused = false);
    void copyMarkdown(const QString &id);

    AppState *m_app;
    FlatButton *m_recordButton = nullptr;
    QLineEdit *m_search = nullptr;
    ReadableLabel *m_searchNote = nullptr;
    QString m_searchStatus; // the last one, said to a screen reader when it changes
    QString m_noMatchSaidFor; // the query whose finding nothing was said last
    QTimer m_searchPause;    // runs from each change of the query until typing rests
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    MeetingListModel *m_model = nullptr;
    QLabel *m_engineName = nullptr;
    FileDropTarget *m_drop = nullptr;
};
