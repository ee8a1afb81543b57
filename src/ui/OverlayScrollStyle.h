#pragma once

#include <QProxyStyle>

// The application's style: Fusion with the overlay scroll bars of the rest of
// the interface. The bars lie over the content without arrows, a thin rounded
// handle that shows while the content scrolls or the pointer is near, and
// widens under the pointer.
class OverlayScrollStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit OverlayScrollStyle(QStyle *base = nullptr);

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};
