#include "Models/AnalyticInitializer.h"

#include "Helpers/TWAnalytics.h"
#include "Models/TWTarnwickAnalyticalProvider.h"

void AnalyticInitializer::run()
{
    // No outside usage-report service is set up: the program reports nothing about its user.
    TWAnalytics::sharedInstance().addProvider(std::make_shared<TWTarnwickAnalyticalProvider>());
}
