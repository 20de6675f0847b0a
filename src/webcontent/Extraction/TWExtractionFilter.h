// One step of article extraction. TWExtraction runs a list of filters over one working document;
// each filter reads and changes the document and reports missing input as an error in its own
// domain (the filter's class name, code 0, the reason under "description"). What the boolean answer
// means differs per filter; the run looks only at the error.
#pragma once

#include "platform/Error.h"

#include <QString>

#include <memory>

class TWExtractionDocument;

class TWExtractionFilter
{
public:
    virtual ~TWExtractionFilter() = default;

    virtual bool process(TWExtractionDocument &document, platform::Error *error) = 0;

    // Sets `error` (when given) to the filter error with `reason` and answers false, so a filter can
    // write `return fail(...)`.
    static bool fail(platform::Error *error, const QString &domain, const QString &reason)
    {
        if (error)
            *error = platform::Error(domain, 0, {{QStringLiteral("description"), reason}});
        return false;
    }
};

using TWExtractionFilterPtr = std::shared_ptr<TWExtractionFilter>;
