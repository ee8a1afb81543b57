#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class FlatButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The record tool's popover: the call banner, the recording status with its
// clock, start / stop-and-transcribe and pause, and while recording a note
// field that marks the current point and the five newest marks.
class RecordPopoverContent : public QWidget {
    Q_OBJECT
public:
    explicit RecordPopoverContent(AppState *app, QWidget *parent = nullptr);

    QLineEdit *noteField() const { return m_note; }

private:
    void saveBookmark();
    void updateState();
    void updateClock();
    // The state and the time as a screen reader says them.
    QString spokenState() const;
    void updateBookmarks();

    QPointer<AppState> m_app;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QLabel *m_stateText = nullptr;
    QLabel *m_timeText = nullptr;
    FlatButton *m_main = nullptr;
    FlatButton *m_pause = nullptr;
    QWidget *m_noteRow = nullptr;
    QLineEdit *m_note = nullptr;
    QWidget *m_bookmarks = nullptr;
    QVBoxLayout *m_bookmarkRows = nullptr;
};
