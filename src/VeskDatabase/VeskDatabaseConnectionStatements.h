// Store-internal: the fixed SQL texts a connection prepares lazily, one statement each, as
// X(getterName, "SQL"). Each getter answers the connection's statement, preparing it on first use.
#pragma once

// One statement a line, its SQL whole.
// clang-format off
#define VESK_CONNECTION_STATEMENTS(X)                                                                          \
    X(beginTransactionStatement, "BEGIN TRANSACTION;")                                                     \
    X(beginImmediateTransactionStatement, "BEGIN IMMEDIATE TRANSACTION;")                                  \
    X(commitTransactionStatement, "COMMIT TRANSACTION;")                                                   \
    X(rollbackTransactionStatement, "ROLLBACK TRANSACTION;")                                               \
    X(startReadStatement, "PRAGMA schema_version;")                                                        \
    X(veskGetDataForKeyStatement, "SELECT \"data\" FROM \"vesk2\" WHERE \"extension\" = ? AND \"key\" = ?;") \
    X(veskSetDataForKeyStatement,                                                                          \
      "INSERT OR REPLACE INTO \"vesk2\" (\"extension\", \"key\", \"data\") VALUES (?, ?, ?);")             \
    X(veskUpdateDataForKeyStatement,                                                                       \
      "UPDATE \"vesk2\" SET \"data\" = ?3 WHERE \"extension\" = ?1 AND \"key\" = ?2;")                     \
    X(veskRemoveForKeyStatement, "DELETE FROM \"vesk2\" WHERE \"extension\" = ? AND \"key\" = ?;")          \
    X(veskRemoveExtensionStatement, "DELETE FROM \"vesk2\" WHERE \"extension\" = ?;")                      \
    X(getCollectionCountStatement, "SELECT COUNT(DISTINCT collection) AS NumberOfRows FROM \"database2\";") \
    X(getKeyCountForCollectionStatement,                                                                   \
      "SELECT COUNT(*) AS NumberOfRows FROM \"database2\" WHERE \"collection\" = ?;")                      \
    X(getKeyCountForAllStatement, "SELECT COUNT(*) AS NumberOfRows FROM \"database2\";")                   \
    X(getCountForRowidStatement, "SELECT COUNT(*) AS NumberOfRows FROM \"database2\" WHERE \"rowid\" = ?;") \
    X(getRowidForKeyStatement, "SELECT \"rowid\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;") \
    X(getKeyForRowidStatement, "SELECT \"collection\", \"key\" FROM \"database2\" WHERE \"rowid\" = ?;")    \
    X(getDataForRowidStatement, "SELECT \"data\" FROM \"database2\" WHERE \"rowid\" = ?;")                 \
    X(getKeyDataForRowidStatement,                                                                         \
      "SELECT \"collection\", \"key\", \"data\" FROM \"database2\" WHERE \"rowid\" = ?;")                   \
    X(getMetadataForRowidStatement, "SELECT \"metadata\" FROM \"database2\" WHERE \"rowid\" = ?;")         \
    X(getAllForRowidStatement, "SELECT \"data\", \"metadata\" FROM \"database2\" WHERE \"rowid\" = ?;")     \
    X(getDataForKeyStatement, "SELECT \"data\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;") \
    X(getMetadataForKeyStatement,                                                                          \
      "SELECT \"metadata\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;")                  \
    X(getAllForKeyStatement,                                                                               \
      "SELECT \"data\", \"metadata\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;")        \
    X(insertForRowidStatement,                                                                             \
      "INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", \"metadata\") VALUES (?, ?, ?, ?);")  \
    X(updateAllForRowidStatement, "UPDATE \"database2\" SET \"data\" = ?, \"metadata\" = ? WHERE \"rowid\" = ?;") \
    X(updateObjectForRowidStatement, "UPDATE \"database2\" SET \"data\" = ? WHERE \"rowid\" = ?;")         \
    X(updateMetadataForRowidStatement, "UPDATE \"database2\" SET \"metadata\" = ? WHERE \"rowid\" = ?;")   \
    X(removeForRowidStatement, "DELETE FROM \"database2\" WHERE \"rowid\" = ?;")                           \
    X(removeCollectionStatement, "DELETE FROM \"database2\" WHERE \"collection\" = ?;")                    \
    X(removeAllStatement, "DELETE FROM \"database2\";")                                                    \
    X(enumerateCollectionsStatement, "SELECT DISTINCT \"collection\" FROM \"database2\";")                 \
    X(enumerateCollectionsForKeyStatement, "SELECT \"collection\" FROM \"database2\" WHERE \"key\" = ?;")  \
    X(enumerateKeysInCollectionStatement, "SELECT \"rowid\", \"key\" FROM \"database2\" WHERE collection = ?;") \
    X(enumerateKeysInAllCollectionsStatement, "SELECT \"rowid\", \"collection\", \"key\" FROM \"database2\";") \
    X(enumerateKeysAndMetadataInCollectionStatement,                                                       \
      "SELECT \"rowid\", \"key\", \"metadata\" FROM \"database2\" WHERE collection = ?;")                  \
    X(enumerateKeysAndMetadataInAllCollectionsStatement,                                                   \
      "SELECT \"rowid\", \"collection\", \"key\", \"metadata\" FROM \"database2\" ORDER BY \"collection\" ASC;") \
    X(enumerateKeysAndObjectsInCollectionStatement,                                                        \
      "SELECT \"rowid\", \"key\", \"data\" FROM \"database2\" WHERE \"collection\" = ?;")                  \
    X(enumerateKeysAndObjectsInAllCollectionsStatement,                                                    \
      "SELECT \"rowid\", \"collection\", \"key\", \"data\" FROM \"database2\" ORDER BY \"collection\" ASC;") \
    X(enumerateRowsInCollectionStatement,                                                                  \
      "SELECT \"rowid\", \"key\", \"data\", \"metadata\" FROM \"database2\" WHERE \"collection\" = ?;")    \
    X(enumerateRowsInAllCollectionsStatement,                                                              \
      "SELECT \"rowid\", \"collection\", \"key\", \"data\", \"metadata\" FROM \"database2\" ORDER BY \"collection\" ASC;")
// clang-format on
