// The note service's failures as the program decodes them. Field ids, types and the order of the
// error codes follow the service's published interface; the program turns each of these into an
// error of the client's domain (see EvernoteError.h).

namespace cpp evernote.edam

enum EDAMErrorCode {
  UNKNOWN = 1,
  BAD_DATA_FORMAT = 2,
  PERMISSION_DENIED = 3,
  INTERNAL_ERROR = 4,
  DATA_REQUIRED = 5,
  LIMIT_REACHED = 6,
  QUOTA_REACHED = 7,
  INVALID_AUTH = 8,
  AUTH_EXPIRED = 9,
  DATA_CONFLICT = 10,
  ENML_VALIDATION = 11,
  SHARD_UNAVAILABLE = 12,
  LEN_TOO_SHORT = 13,
  LEN_TOO_LONG = 14,
  TOO_FEW = 15,
  TOO_MANY = 16,
  UNSUPPORTED_OPERATION = 17,
  TAKEN_DOWN = 18,
  RATE_LIMIT_REACHED = 19,
  BUSINESS_SECURITY_LOGIN_REQUIRED = 20,
  DEVICE_LIMIT_REACHED = 21,
  OPENID_ALREADY_TAKEN = 22,
  INVALID_OPENID_TOKEN = 23,
  USER_NOT_ASSOCIATED = 24,
  USER_NOT_REGISTERED = 25,
  USER_ALREADY_ASSOCIATED = 26,
  ACCOUNT_CLEAR = 27,
  SSO_AUTHENTICATION_REQUIRED = 28
}

// The caller's request was refused: `parameter` names what was wrong with it.
exception EDAMUserException {
  1: required EDAMErrorCode errorCode,
  2: optional string parameter
}

// The service failed; for RATE_LIMIT_REACHED `rateLimitDuration` is the wait in seconds.
exception EDAMSystemException {
  1: required EDAMErrorCode errorCode,
  2: optional string message,
  3: optional i32 rateLimitDuration
}

// An identifier named in the request does not exist: `identifier` says which argument ("Note.guid"),
// `key` its value.
exception EDAMNotFoundException {
  1: optional string identifier,
  2: optional string key
}
