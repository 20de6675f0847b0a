/*
 * Keeps one shared, lazily created VeskNull and one VeskTouch marker object, each returned by
 * reference from its accessor.
 */
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"

// The function-local static is built on first call, thread-safely under C++11, and lives until
// program exit.
const platform::ObjectPtr &VeskNull::null()
{
    static const platform::ObjectPtr instance(new VeskNull);
    return instance;
}

const platform::ObjectPtr &VeskTouch::touch()
{
    static const platform::ObjectPtr instance(new VeskTouch);
    return instance;
}
