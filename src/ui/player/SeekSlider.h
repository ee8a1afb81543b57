#pragma once

#include <QSlider>

// The playback position as a slider in milliseconds. The position that
// playback reaches is shown without a word to a screen reader; what the user
// sets (a drag, a click on the groove, the arrow and page keys, a value set by
// an assistive tool) is told at once, and seeks. A screen reader is told the
// time in words, the current of the whole ("1분 12초 중 20초"), never the
// bare number of the value.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget *parent = nullptr);

    // The recording's length: the range and the whole of the spoken value.
    void setTotal(double seconds);
    double total() const { return m_total; }
    // Shows where playback stands; nothing is told, nothing is sought.
    // Ignored while the user holds the handle.
    void showPosition(double seconds);
    // "1분 12초 중 20초"; the current time alone when the length is unknown.
    static QString spokenValue(double current, double total);
    QString spokenValue() const;

Q_SIGNALS:
    // The user chose a position (seconds).
    void positionChosen(double seconds);

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // Sets the value without the slider's signals and without telling a
    // screen reader of the change.
    void setValueQuietly(int ms);
    // The time in words as the slider's description, for a reader that
    // comes to it (set only when it differs).
    void describeValue();
    // A change the user made: the description follows, and the words are
    // said when the slider has the focus.
    void sayValue();

    double m_total = 0;
};
