// The note service's published limits that the client and the fake service both apply. The
// values are the service's own (its Limits interface file); only the ones in use are copied here.
#pragma once

#include <cstdint>

namespace evernote::limits {

// A note's ENML content, in bytes, whatever the account.
constexpr int64_t kNoteContentLengthMax = 5242880;

// A note's whole size: its content plus the bytes of all its resources.
constexpr int64_t kNoteSizeMaxFree = 26214400;
constexpr int64_t kNoteSizeMaxPremium = 209715200;

// One resource's bytes.
constexpr int64_t kResourceSizeMaxFree = 26214400;
constexpr int64_t kResourceSizeMaxPremium = 209715200;

// The bytes an account may upload in a month.
constexpr int64_t kUserUploadLimitFree = 62914560;

// The notes an account holds at most; a search's offset and count lie within it.
constexpr int32_t kUserNotesMax = 100000;

} // namespace evernote::limits
