#pragma once

#include <QByteArray>
#include <QString>

// Runs a gst-launch pipeline description to its end, as a real program makes a file; false when
// it fails. With the other GStreamer helpers, in testutil_helpers.cpp.
bool gstRun(const QString& description);

// An MP4 file's bytes without its first top-level atom of that name (an M4A without its audio).
QByteArray withoutTopLevelAtom(QByteArray bytes, const QByteArray& name);
