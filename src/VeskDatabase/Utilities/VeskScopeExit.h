// Store-internal: runs a function when the scope ends, also when it ends by an exception.
#pragma once

#include <utility>

template <class F> class VeskScopeExit
{
public:
    explicit VeskScopeExit(F f) : m_f(std::move(f)) {}
    ~VeskScopeExit() { m_f(); }
    VeskScopeExit(const VeskScopeExit &) = delete;
    VeskScopeExit &operator=(const VeskScopeExit &) = delete;

private:
    F m_f;
};
