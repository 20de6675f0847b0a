// The window start-up shows while the store cannot be opened (a full disk, a read-only one): it
// says why in words and tries again every few seconds and on the user's word, so the program goes
// on by itself once it can. The rest of start-up waits for it (nothing else runs yet).
#pragma once

#include <QString>

#include <functional>

namespace TWStoreWaitWindow {

// The store wait of the database set-up: true once `tryAgain` answered an empty text, false when the
// user quit (the window's Quit, closing it, or a quit signal).
bool wait(const QString &reason, const std::function<QString()> &tryAgain);

} // namespace TWStoreWaitWindow
