// Start-up step: the analytics front end with the program's own sent-clip provider.
#pragma once

class AnalyticInitializer
{
public:
    static void run();
};
