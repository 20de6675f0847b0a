// Serves the fake note service on 127.0.0.1 until SIGINT or SIGTERM, for whole-program runs and
// screenshots. Prints the service address on the first line of standard output; the program is
// pointed at it with the setting "EvernoteServiceHost" (that address) and the consumer key and secret
// below (TARNWICK_EVERNOTE_CONSUMER_KEY / TARNWICK_EVERNOTE_CONSUMER_SECRET, else the fake's defaults).
#include "FakeEvernoteService.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // The stopSignals are blocked before any thread starts, so only sigwait() below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    fakeevernote::FakeEvernoteService::Options options;
    if (!qEnvironmentVariableIsEmpty("TARNWICK_EVERNOTE_CONSUMER_KEY"))
        options.consumerKey = qEnvironmentVariable("TARNWICK_EVERNOTE_CONSUMER_KEY");
    if (!qEnvironmentVariableIsEmpty("TARNWICK_EVERNOTE_CONSUMER_SECRET"))
        options.consumerSecret = qEnvironmentVariable("TARNWICK_EVERNOTE_CONSUMER_SECRET");
    fakeevernote::FakeEvernoteService service(options);
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
