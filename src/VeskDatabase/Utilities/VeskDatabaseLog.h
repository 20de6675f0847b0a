// Store-internal: logging under the name of the unit that logs. A store message starts with the
// name of its unit ("VeskDatabaseTransaction: ..."), and a unit may span several source files; the
// log line's file and method still name the place of the call.
#pragma once

#include "platform/Logging.h"

#define VESK_UNIT_LOG_AT(unit, level, msg)                                                                   \
    TW_LOG_AT(::platform::kStoreLogContext, level, QStringLiteral(unit ": ") + (msg))
#define VESK_UNIT_LOG_ERROR(unit, msg) VESK_UNIT_LOG_AT(unit, ::platform::LogLevel::Error, msg)
#define VESK_UNIT_LOG_WARN(unit, msg) VESK_UNIT_LOG_AT(unit, ::platform::LogLevel::Warning, msg)
