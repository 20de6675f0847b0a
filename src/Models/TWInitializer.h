// A start-up step: a class with one class operation `run`, listed in order by TarnwickInitialization.
#pragma once

#include <QString>

#include <concepts>

template <class T>
concept TWInitializerClass = requires {
    { T::run() } -> std::same_as<void>;
};

// One entry of the start-up list: the step's class name and its `run`.
struct TWInitializer
{
    QString className;
    void (*run)() = nullptr;
};

// The list entry of an initializer class, named after the class.
#define TW_INITIALIZER(T)                                                                              \
    ([] {                                                                                              \
        static_assert(TWInitializerClass<T>, #T " has no static void run()");                          \
        return TWInitializer{QStringLiteral(#T), &T::run};                                             \
    }())
