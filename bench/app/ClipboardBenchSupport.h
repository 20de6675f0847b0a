// What turns a copy by another program into a clip, wired as the program wires it, on a bench
// store: the clipboard layer, the watcher (started, with the clipboard's current content taken as
// handled) and the clip creator with its queue.
#pragma once

#include "AppBenchSupport.h"

#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/TWGripnel.h"
#include "platform/OperationQueue.h"

#include <memory>

namespace appbench {

struct WatchedClipboard
{
    explicit WatchedClipboard(Store &store)
        : creator(queue, store.layer, nullptr), gripnel(&pasteboard, creator, nullptr, *store.settings, nullptr)
    {
        gripnel.ignorePasteboardChange();
        gripnel.start();
    }

    std::shared_ptr<platform::OperationQueue> queue = std::make_shared<platform::OperationQueue>();
    ClipCreator creator;
    TWPasteboard pasteboard;
    TWGripnel gripnel;
};

} // namespace appbench
