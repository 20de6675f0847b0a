// The plain diagnostic log of the web-content drivers and the ENML validator: Qt's message log
// under the category "tarnwick.webcontent" (these lines are not part of the leveled program log).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWebContent)
