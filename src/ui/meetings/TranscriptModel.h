#pragma once

#include "core/MeetingRecord.h"

#include <QAbstractListModel>

// The segments of one transcript as rows.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setSegments(const QList<TranscriptSegment> &segments);
    const QList<TranscriptSegment> &segments() const { return m_segments; }
    const TranscriptSegment &segmentAt(int row) const { return m_segments.at(row); }

    // What a screen reader reads for a row: "화자 1, 00:12, 안녕하세요".
    static QString accessibleText(const TranscriptSegment &s);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<TranscriptSegment> m_segments;
};
