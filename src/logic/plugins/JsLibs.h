#pragma once

#include "logic/KyJsRuntime.h"

#include <QStringList>

// The asset paths of the JavaScript libraries every plugin engine loads before its script, in
// load order. Each library's name is its path.
const QStringList& jsLibAssetPaths();

// The eight libraries as (path, text) pairs in load order, read from the application's assets
// (kept once read). Fails naming the first asset that is missing.
KyJsRuntime::JsLibs loadJsLibs();
