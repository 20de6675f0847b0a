// A start-up step: a class with one class operation `run`, listed in order by TarnwickInitialization.
#pragma once

#include <QString>

// One entry of the start-up list: the step's class name and its `run`.
struct TWInitializer
{
    QString className;
    void (*run)() = nullptr;
};

// The list entry of an initializer class (one with `static void run()`), named after the class.
#define TW_INITIALIZER(T) (TWInitializer{QStringLiteral(#T), &T::run})
