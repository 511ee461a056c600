/*
 * Fills each look service the caller left empty with its real implementation, keeping any that
 * were given.
 */
#include "Editor/Looks/LookServices.h"

#include "Editor/Looks/BatchLookClipboardService.h"
#include "Editor/Sync/BatchSyncSettingsService.h"
#include "Editor/Looks/StarterLookQuickFinishService.h"

namespace vesk {

EditorStateServices withLookServices(EditorStateServices services) {
    // Quick Finish is given editorSurface as its starting surface, which it uses only when the
    // preferences are null.
    if (!services.quickFinish)
        services.quickFinish = std::make_shared<StarterLookQuickFinishService>(EditorSurface::quickFinish,
                                                                               services.editorSurfacePreferences);
    if (!services.lookClipboard) services.lookClipboard = std::make_shared<BatchLookClipboardService>();
    if (!services.syncSettings)
        services.syncSettings = std::make_shared<BatchSyncSettingsService>(services.standardPreferences);
    return services;
}

} // namespace vesk
