// The user store as far as the program uses it: the business account's token and note store.

include "Types.thrift"
include "Errors.thrift"

namespace cpp evernote.edam

// What a token exchange answers: a token for a store, when it stops working, and where that store
// is. Fields the program does not use (the user record, second-factor details) are left out.
struct AuthenticationResult {
  1: required Types.Timestamp currentTime,
  2: required string authenticationToken,
  3: required Types.Timestamp expiration,
  6: optional string noteStoreUrl,
  7: optional string webApiUrlPrefix
}

service UserStore {
  AuthenticationResult authenticateToBusiness(1: string authenticationToken)
    throws (1: Errors.EDAMUserException userException,
            2: Errors.EDAMSystemException systemException)
}
