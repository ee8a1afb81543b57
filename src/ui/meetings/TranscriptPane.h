#pragma once

#include "core/MeetingRecord.h"

#include <QWidget>
#include <optional>

class AppState;
class FlatButton;
class QLabel;
class QListView;
class QProgressBar;
class QStackedWidget;
class SeekSlider;
class SimpleAudioPlayer;
class TranscriptDelegate;
class TranscriptModel;

// The main column of the meetings workspace for one meeting: the player bar
// when the recording's file exists, then by status the failure with its two
// buttons, the transcription progress, or the transcript, whose timestamps
// seek the player.
class TranscriptPane : public QWidget {
    Q_OBJECT
public:
    TranscriptPane(AppState *app, SimpleAudioPlayer *player, QWidget *parent = nullptr);

    void setMeeting(const MeetingRecord &m);

    // Which part of the pane shows.
    enum class Content { failed, transcribing, segments, noSegments };
    Content content() const;
    bool hasPlayerBar() const;
    QListView *segmentList() const { return m_list; }
    TranscriptModel *segmentModel() const { return m_model; }
    // Gives the focus to what the pane shows for the meeting: the failure,
    // the transcription's progress, the transcript or the note that it is
    // empty.
    void focusContent();
    // Looks again whether the recording's file exists (shows or hides the bar).
    void refreshFileState() { updatePlayerBar(); }
    // Seeks to the start of a row's segment when the recording's file exists.
    void seekToRow(int row);

    static QString progressText(double progress, const QString &engineLabel);
    // The share the progress bar shows: at least 5 %.
    static double progressBarShare(double progress);
    // The slider's range in milliseconds: 0 to max(duration, 1 s).
    static int sliderMaximumMs(double duration);
    static QString failureText(const QString &errorMessage);

private:
    QWidget *buildPlayerBar();
    QWidget *buildFailedView();
    QWidget *buildTranscribingView();
    std::optional<QString> audioPath() const;
    void updatePlayerBar();
    void updatePlayButton();
    void updatePosition();
    void updateRate();
    void sliderSeek(int ms);
    void copySelection();

    AppState *m_app;
    SimpleAudioPlayer *m_player;
    MeetingRecord m_meeting;
    QString m_barPath; // the file the bar drives, computed when the bar was shown

    QWidget *m_playerBar = nullptr;
    QWidget *m_playerDivider = nullptr;
    FlatButton *m_playButton = nullptr;
    QLabel *m_elapsed = nullptr;
    SeekSlider *m_slider = nullptr;
    QLabel *m_total = nullptr;
    FlatButton *m_rateButton = nullptr;

    QStackedWidget *m_stack = nullptr;
    QLabel *m_failedText = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QListView *m_list = nullptr;
    TranscriptModel *m_model = nullptr;
    TranscriptDelegate *m_delegate = nullptr;
    QLabel *m_noSegments = nullptr;
};
