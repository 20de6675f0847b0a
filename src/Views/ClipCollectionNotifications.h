// What the clip collection screen tells its cells and the rest of the program.
#pragma once

#include <QString>

// Object: the screen.
inline const QString ClipCollectionViewControllerWillRotateNotification =
    QStringLiteral("ClipCollectionViewControllerWillRotateNotification");
inline const QString ClipCollectionViewControllerDidRotateNotification =
    QStringLiteral("ClipCollectionViewControllerDidRotateNotification");
// User info "mode": the new mode (0 list, 1 tiles).
inline const QString ClipCollectionViewControllerDidChangeModeNotification =
    QStringLiteral("ClipCollectionViewControllerDidChangeModeNotification");
inline const QString ClipCollectionViewControllerDidChangeModeKey = QStringLiteral("mode");
// No object: a session is being opened.
inline const QString ClipCollectionViewControllerWillPreviewClipNotification =
    QStringLiteral("ClipCollectionViewControllerWillPreviewClipNotification");
// Object: the session cell whose delete button was pressed.
inline const QString ClipSessionViewCellDeletedNotification =
    QStringLiteral("ClipSessionViewCellDeletedNotification");
