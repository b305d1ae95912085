#pragma once

#include <QString>

// Which scene graph draws the window. Qt Quick's GL renderer redraws the whole window for any
// change: on a software rasteriser (a machine without a GPU) every pixel step of the moving
// progress line then costs a full frame of CPU. Qt Quick's software scene graph repaints only the
// regions that changed, so it is the one used where OpenGL is missing or rasterised in software;
// a GPU keeps the GL renderer.
struct RendererChoice {
    bool software = false;
    // Why, for the log.
    QString reason;
};

// The rule. `quickBackend` and `rhiBackend` are QT_QUICK_BACKEND and QSG_RHI_BACKEND: either one
// set is the user's own choice, left to Qt ("software" forces the software scene graph, "rhi" the
// GL one). `glRenderer` is GL_RENDERER of a probe context, empty when none could be made.
RendererChoice chooseRenderer(const QString& quickBackend, const QString& rhiBackend, const QString& glRenderer);

// Whether a GL_RENDERER names a rasteriser that runs on the CPU (Mesa's llvmpipe, softpipe and
// swrast, OpenSWR, Windows' GDI Generic).
bool isSoftwareRasteriser(const QString& glRenderer);

// Probes OpenGL when the environment leaves the choice open, applies the choice to Qt Quick and
// answers it. Call once the application object exists, before the first window.
RendererChoice applyRendererChoice();

class QQuickWindow;

// Qt Quick's software scene graph frees the texture of an image only in a frame rendered after the
// image let go of its picture, and at shutdown no such frame comes: every picture shown would stay
// allocated to the end. This lets go of the window's images and renders that frame. Call before
// the window is destroyed, once nothing more is to be shown; does nothing on other scene graphs,
// which free their textures with the window.
void releaseSceneImages(QQuickWindow& window);
