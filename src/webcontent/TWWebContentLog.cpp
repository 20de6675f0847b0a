/*
 * Defines the category the header declares, so every includer logs under one name.
 */
#include "webcontent/TWWebContentLog.h"

Q_LOGGING_CATEGORY(lcWebContent, "tarnwick.webcontent")
