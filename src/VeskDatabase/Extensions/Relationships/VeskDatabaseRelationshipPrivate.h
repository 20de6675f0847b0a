// Store-internal: what the relationship extension's source files share.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"

// Routes the relationship extension's error and warning logging through the secondary-index log
// macros, and names the three units its extension, connection and transaction code log under.
#define VESK_RELATIONSHIP_LOG_ERROR(unit, msg) VESK_INDEX_LOG_ERROR(unit, msg)
#define VESK_RELATIONSHIP_LOG_WARN(unit, msg) VESK_INDEX_LOG_WARN(unit, msg)

namespace veskrelationship {

inline const char *const kExtensionUnit = "VeskDatabaseRelationship";
inline const char *const kConnectionUnit = "VeskDatabaseRelationshipConnection";
inline const char *const kTransactionUnit = "VeskDatabaseRelationshipTransaction";

} // namespace veskrelationship
