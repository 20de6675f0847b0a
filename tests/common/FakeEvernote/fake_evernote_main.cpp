// Serves the fake note service on 127.0.0.1 until SIGINT or SIGTERM, for whole-program runs and
// screenshots. Prints the service address on the first line of standard output; the program is
// pointed at it with the setting "EvernoteServiceHost" (that address) and the consumer key and secret
// below (TARNWICK_EVERNOTE_CONSUMER_KEY / TARNWICK_EVERNOTE_CONSUMER_SECRET, else the fake's defaults).
// Then one line per request ("personal createNote", "oauth sign-in page"), never a token or secret.
//
//   tw_fake_evernote_service [--account]
//
// --account answers as a real account does (Account::sample(): user "ada", password
// "analytical-engine", four notebooks, 24 tags, sign-in pages); without it every list is empty and
// the sign-in page approves at once.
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
    options.callObserver = [](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument != QLatin1String("--account")) {
            std::fprintf(stderr, "usage: tw_fake_evernote_service [--account]\n");
            return 2;
        }
    }
    fakeevernote::FakeEvernoteService service(options);
    if (arguments.contains(QLatin1String("--account")))
        service.answerAsAccount();
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
