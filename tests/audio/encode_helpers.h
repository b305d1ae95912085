#pragma once

#include <QString>

// Runs a gst-launch pipeline description to its end, as a real program makes a file; false when
// it fails. With the other GStreamer helpers, in testutil_helpers.cpp.
bool gstRun(const QString& description);
