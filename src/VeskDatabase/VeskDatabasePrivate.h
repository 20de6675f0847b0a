// Store-internal: what the database object's source files share. Their messages name the unit
// VeskDatabase, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabase.h"

#define VESK_DATABASE_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabase", msg)
#define VESK_DATABASE_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabase", msg)
