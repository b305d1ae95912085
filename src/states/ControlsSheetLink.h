#pragma once

#include "logic/enums.h"

#include <functional>

// What the appearance state needs of the application state: how far the narrow player sheet is
// open, and one handler told of every change of it. The application state implements it.
class ControlsSheetLink {
public:
    virtual OpenDegree controlsSheetDegree() const = 0;
    // Replaces the handler; it is called with the new degree after every change.
    virtual void setOnSheetControlsToggle(std::function<void(OpenDegree)> handler) = 0;

protected:
    ~ControlsSheetLink() = default;
};
