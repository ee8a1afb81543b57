#pragma once

#include "ui/meetings/MeetingsInspector.h"

#include <QWidget>

class AppState;
class CallBanner;
#include "ui/meetings/ElidedLabel.h"
class EmptyWorkspace;
class FileDropTarget;
class FlatButton;
class LiveRecordingBanner;
class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SimpleAudioPlayer;
class TranscriptPane;

// The meetings workspace's main area: toolbar with export and
// re-transcription, the recording or call banner, then the transcript pane
// and the inspector of the selected meeting, or the welcome view. Audio and
// video files dropped anywhere on it are imported at once.
class MeetingsDetailArea : public QWidget {
    Q_OBJECT
public:
    // `player` is made by the area when none is given.
    explicit MeetingsDetailArea(AppState *app, QWidget *parent = nullptr, SimpleAudioPlayer *player = nullptr);

    SimpleAudioPlayer *player() const { return m_player; }
    TranscriptPane *transcriptPane() const { return m_transcript; }
    MeetingsInspector *inspector() const { return m_inspector; }
    ElidedLabel *titleLabel() const { return m_title; }
    QWidget *engineBadge() const;
    LiveRecordingBanner *recordingBanner() const { return m_recordingBanner; }
    CallBanner *callBanner() const { return m_callBanner; }
    QMenu *exportMenu() const { return m_exportMenu; }
    bool isDropTargeted() const;
    bool showsWelcome() const;
    QString memoDraft() const;
    const SpeakerRenameState &renameState() const { return m_rename; }
    // Export and re-transcription are offered for finished meetings only.
    static bool offersExports(const std::optional<MeetingRecord> &m);

private:
    QWidget *buildToolbar();
    void refresh();
    void refreshToolbar(const std::optional<MeetingRecord> &m);
    void refreshBanner();
    void refreshRecorder();
    void copyToClipboard(const QString &text, const QString &toast);

    AppState *m_app;
    SimpleAudioPlayer *m_player;
    SpeakerRenameState m_rename;
    QString m_meetingID; // the meeting the toolbar and panes show

    FlatButton *m_reopenSidebar = nullptr;
    ElidedLabel *m_title = nullptr;
    QLabel *m_engineBadge = nullptr;
    QToolButton *m_exportButton = nullptr;
    QMenu *m_exportMenu = nullptr;
    FlatButton *m_retranscribe = nullptr;
    FlatButton *m_inspectorToggle = nullptr;

    LiveRecordingBanner *m_recordingBanner = nullptr;
    CallBanner *m_callBanner = nullptr;
    QWidget *m_bannerDivider = nullptr;

    QStackedWidget *m_body = nullptr;
    EmptyWorkspace *m_welcome = nullptr;
    TranscriptPane *m_transcript = nullptr;
    QWidget *m_inspectorDivider = nullptr;
    QScrollArea *m_inspectorScroll = nullptr;
    MeetingsInspector *m_inspector = nullptr;
    FileDropTarget *m_drop = nullptr;
};
