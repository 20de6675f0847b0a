// Store-internal: every message of the store goes through these two calls, under the store's log
// context.
#pragma once

#include <QString>

void veskLogError(const QString &message);
void veskLogWarn(const QString &message);
