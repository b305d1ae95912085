#pragma once

#include "logic/ID3/mp3Duration.h"

#include <QByteArray>

// readMp3Length of bytes in memory, as if they were a file.
Mp3Length mp3LengthOfBytes(const QByteArray& bytes);
