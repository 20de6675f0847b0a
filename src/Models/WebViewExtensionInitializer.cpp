/*
 * An empty start-up step: run() has no work and returns at once.
 */
#include "Models/WebViewExtensionInitializer.h"

void WebViewExtensionInitializer::run() {}
