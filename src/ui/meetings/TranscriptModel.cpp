/*
 * Keeps the segments of one transcript as a flat list and hands the view their text, or a spoken
 * form for screen readers.
 */
#include "ui/meetings/TranscriptModel.h"

#include "core/Formatters.h"

void TranscriptModel::setSegments(const QList<TranscriptSegment> &segments)
{
    // An equal list causes no reset, so the view keeps its selection and current row when the same
    // transcript is set again.
    if (segments == m_segments)
        return;
    beginResetModel();
    m_segments = segments;
    endResetModel();
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, as a list model must report.
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_segments.size())
        return {};
    const TranscriptSegment &s = m_segments.at(index.row());
    if (role == Qt::DisplayRole)
        return s.text;
    if (role == Qt::AccessibleTextRole)
        return accessibleText(s);
    if (role == Qt::ToolTipRole)
        return {};
    return {};
}

QString TranscriptModel::accessibleText(const TranscriptSegment &s)
{
    // What the row shows, in its order: speaker, start time, text.
    QStringList parts;
    if (!s.speaker.isEmpty())
        parts << s.speaker;
    parts << Formatters::clock(s.start) << s.text;
    return parts.join(QStringLiteral(", "));
}
