#pragma once

class QQuickWindow;

// Qt 6.4's hover delivery adds every HoverHandler it passes to the mouse's list of delivery
// targets, and only the delivery of a real pointer event empties that list. Under a pointer that
// rests in the window Qt Quick delivers hover once a frame whenever something in the scene
// changed, so while a track plays (the position moves every frame) the list grew by every
// HoverHandler on the way, frame after frame, for as long as the pointer rested: megabytes an
// hour. The list means something only while one event is delivered (later Qt versions empty it
// at the start of each hover delivery), so this empties it once each frame's events are through.
void emptyHoverTargetsEachFrame(QQuickWindow& window);
